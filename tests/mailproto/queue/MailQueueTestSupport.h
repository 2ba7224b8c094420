// Support for the mail queue tests: a queue over a temporary folder with a settable clock, a
// record of its log lines, and helpers to read its files.
#pragma once

#include "EventPump.h"
#include "MailQueue.h"
#include "SmtpProt.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace queuetest {

using namespace Qt::Literals::StringLiterals;

// A clock both threads read; tests move it on instead of waiting.
class TestClock {
public:
    TestClock() : m_now(QDateTime(QDate(2026, 5, 6), QTime(10, 0, 0)).toMSecsSinceEpoch()) {}
    [[nodiscard]] QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(m_now.load()); }
    void advanceSecs(qint64 s) { m_now += s * 1000; }
    void advanceMins(qint64 m) { advanceSecs(m * 60); }

private:
    std::atomic<qint64> m_now;
};

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

struct QueueHarness {
    QueueHarness()
    {
        EXPECT_TRUE(dir.isValid());
        reset();
    }

    // A new queue object over the same folder (as after a restart of the program).
    void reset()
    {
        queue.reset();
        {
            const QMutexLocker l(&logLock);
            log.clear();
        }
        queue = std::make_unique<TNetMailQueue>();
        queue->MailQuDir = dir.path();
        queue->Clock = [this] { return clock.now(); };
        queue->WorkerPollMs = 20;
        queue->LogEvent = [this](TMailLogLevel, const QString &text) {
            const QMutexLocker l(&logLock);
            log << text;
        };
    }

    // The new entry, to be set up further before the queue starts.
    TMailServer &addServer(const QString &host, quint16 port)
    {
        TMailServer s;
        s.Host = host;
        s.Port = QString::number(port);
        return queue->MailServers().Items(queue->MailServers().Add(s));
    }

    // A plain message in the builder.
    void fill(const QString &subject, const QStringList &rcpts = {u"ann@example.test"_s})
    {
        THtmlSmtpCli &b = queue->QuHtmlSmtp();
        b.FromName = u"me@example.test"_s;
        b.HdrFrom = u"me@example.test"_s;
        b.HdrTo = rcpts.join(u", "_s);
        b.RcptName = rcpts;
        b.HdrSubject = subject;
        b.OwnHeaders = true;
        b.PlainText = QStringList{u"From: me@example.test"_s, u"To: "_s + rcpts.join(u", "_s),
                                  u"Subject: "_s + subject, u"Message-ID: <"_s + subject + u"@example.test>"_s,
                                  u""_s, u"Hello,"_s, u".a line with a dot"_s, u"Bye"_s};
    }

    [[nodiscard]] bool logged(const QString &text) const
    {
        const QMutexLocker l(&logLock);
        for (const QString &line : log) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
    [[nodiscard]] QString logText() const
    {
        const QMutexLocker l(&logLock);
        return log.join(u'\n');
    }
    bool waitLogged(const QString &text, int ms = tvtest::kPatienceMs)
    {
        return tvtest::pumpUntil([&] { return logged(text); }, ms);
    }

    [[nodiscard]] QString spool(int itemNr) const
    {
        return dir.filePath(u"spool/"_s + MailQuFiles::SpoolFileName(itemNr));
    }
    [[nodiscard]] QString index() const { return dir.filePath(u"control/MailQuItems.Hdr"_s); }
    [[nodiscard]] QString control() const { return dir.filePath(u"control/MailQuItems.Ctl"_s); }
    [[nodiscard]] QByteArrayList indexLines() const
    {
        QByteArrayList lines = readAll(index()).split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }

    QTemporaryDir dir;
    TestClock clock;
    mutable QMutex logLock;
    QStringList log;
    std::unique_ptr<TNetMailQueue> queue;
};

} // namespace queuetest
