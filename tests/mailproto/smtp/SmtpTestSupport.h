// The SMTP client against the scripted fake server: one harness for the engine, login, pump
// and TLS tests.
#pragma once

#include "EventPump.h"
#include "ScriptServer.h"
#include "SmtpProt.h"

#include <QHostInfo>
#include <gtest/gtest.h>

namespace tvtest {

class SmtpScript : public ::testing::Test {
protected:
    struct Done {
        TSmtpRequest rq = smtpCustom;
        int err = -1;
    };

    void SetUp() override
    {
        cli.Host = ScriptServer::host();
        cli.Port = QString::number(server.port());
        cli.SignOn = QStringLiteral("client.test");
        cli.Username = QStringLiteral("ann");
        cli.Password = QStringLiteral("s3cret");
        cli.FromName = QStringLiteral("Ann <ann@example.org>");
        cli.RcptName = QStringList{QStringLiteral("bob@example.org")};
        cli.Timeout = 5;
        cli.OnRequestDone = [this](TCustomSmtpClient *, TSmtpRequest rq, quint16 err) {
            done << Done{rq, int(err)};
        };
        cli.OnDisplay = [this](TCustomSmtpClient *c, const QString &msg) {
            trace << msg;
            if (c->DisplayIsCredential())
                credentialLines << msg;
        };
        cli.OnResponse = [this](TCustomSmtpClient *, const QByteArray &msg) { responses << msg; };
        cli.OwnHeaders = true;
        cli.OnGetData = [this](TCustomSmtpClient *, int lineNum, QByteArray &line, int, bool &more) {
            more = lineNum <= body.size();
            if (more)
                line = body.at(lineNum - 1);
        };
    }

    // Starts one request, pumps until its completion arrives, then a little longer to catch a
    // second completion.
    Done run(const std::function<void()> &start, int ms = tvtest::kPatienceMs)
    {
        done.clear();
        start();
        pumpUntil([this] { return !done.isEmpty(); }, ms);
        pumpFor(100);
        EXPECT_EQ(done.size(), 1) << "exactly one OnRequestDone";
        return done.value(0);
    }

    // Greeting and EHLO with the given capability lines (each without code, e.g. "AUTH PLAIN").
    static Script greetEhlo(const QList<QByteArray> &caps = {})
    {
        QByteArray reply = "250";
        reply += caps.isEmpty() ? " " : "-";
        reply += "tvtest.local\r\n";
        for (qsizetype i = 0; i < caps.size(); ++i)
            reply += (i + 1 < caps.size() ? "250-" : "250 ") + caps[i] + "\r\n";
        return {Send("220 tvtest.local ESMTP\r\n"), Expect("EHLO client.test\r\n"), Send(reply)};
    }

    ScriptServer server;
    TSslSmtpCli cli;
    QList<Done> done;
    QStringList trace;
    QStringList credentialLines;
    QList<QByteArray> responses;
    QList<QByteArray> body{"Subject: t", "", "hello"};
};

} // namespace tvtest
