// QueueMail's composing step: the envelope lines and then the builder's message go straight into
// the new spool file, a piece at a time; nothing of it is read back.
#include "MailQueue.h"

#include "BufferedSaveFile.h"
#include "SmtpProt.h"

#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

bool TNetMailQueue::composeSpool(const QString &path, const QByteArray &envelope, qint64 &bodySize,
                                 QString &failure)
{
    THtmlSmtpCli &b = *m_htmlSmtp;
    // A new file under a name of its own (never over another file), on the disk when done.
    auto file = std::make_unique<BufferedSaveFile>(path, BufferedSaveFile::Place::New, true);
    const auto fileFailed = [&] {
        failure = file->errorString();
        return false;
    };
    if (!file->open(QIODevice::WriteOnly) || file->write(envelope) != envelope.size())
        return fileFailed();
    if (b.OwnHeaders) {
        // A complete message with its own headers: its lines go in as they stand.
        if (!b.OwnHeadersText.isEmpty()) {
            const QByteArray &text = b.OwnHeadersText;
            if (file->write(text) != text.size() || (!text.endsWith('\n') && file->write("\r\n", 2) != 2))
                return fileFailed();
        } else {
            for (const QString &line : std::as_const(b.PlainText)) {
                const QByteArray bytes = line.toUtf8() + "\r\n";
                if (file->write(bytes) != bytes.size())
                    return fileFailed();
            }
        }
        bodySize = file->size() - envelope.size();
        return file->commit() || fileFailed();
    }
    // The builder writes into the open file as it composes and puts it in place at the end.
    // Exceptions of the builder (a busy builder) reach the caller, as for SendToFileSync.
    if (b.State() != smtpReady)
        throw SmtpException(u"SMTP component not ready"_s);
    const TSmtpSendMode saved = b.SendMode;
    b.SendMode = smtpToStream;
    b.SetOutStream(std::move(file));
    bool ok = false;
    try {
        b.Data();
        ok = b.WaitUntilReady();
    } catch (...) {
        b.SendMode = saved;
        b.SetOutStream(nullptr);   // a file not put in place is removed
        throw;
    }
    b.SendMode = saved;
    b.SetOutStream(nullptr);
    if (!ok) {
        failure = b.LastResponse().isEmpty() ? b.ErrorMessage() : QString::fromUtf8(b.LastResponse());
        return false;
    }
    bodySize = QFileInfo(path).size() - envelope.size();
    return true;
}
