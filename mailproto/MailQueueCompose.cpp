// QueueMail's composing step: the builder writes the message into the new spool file.
#include "MailQueue.h"

#include "SmtpProt.h"

#include <QFile>

using namespace Qt::Literals::StringLiterals;

bool TNetMailQueue::composeSpool(const QString &path, QString &failure)
{
    THtmlSmtpCli &b = *m_htmlSmtp;
    if (b.OwnHeaders) {
        // A complete message with its own headers: its lines go in as they stand.
        try {
            QFile f(path);
            if (!f.open(QIODevice::NewOnly | QIODevice::WriteOnly))
                throw std::runtime_error(f.errorString().toStdString());
            QByteArray data;
            for (const QString &line : std::as_const(b.PlainText))
                data += line.toUtf8() + "\r\n";
            if (f.write(data) != data.size() || !f.flush())
                throw std::runtime_error(f.errorString().toStdString());
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
            return false;
        }
        return true;
    }
    // Exceptions of the builder (a busy builder, a missing attachment) reach the caller.
    b.SendToFileSync(path);
    if (!b.LastResponse().startsWith("200")) {
        failure = QString::fromUtf8(b.LastResponse());
        return false;
    }
    return true;
}
