// Archive files: any file content searched for a record, and the round trip: records appended to
// a clean file are found again byte for byte.
#include "store/ArchiveFiles.h"
#include "FuzzInput.h"

#include <QFile>
#include <QTemporaryDir>

using fuzz::check;

namespace {

QString folder()
{
    static const QTemporaryDir dir;
    return dir.path();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(fuzz::bytes(data, size));
    const qint32 wanted = qint32(in.byte()) - 8;   // also zero and negative numbers
    const bool appended = in.byte() & 1;
    const QString path = folder() + QStringLiteral("/user-20241231.txt");
    const LogFn log = [](const QString &) {};
    QFile::remove(path);

    if (!appended) {
        QFile f(path);
        check(f.open(QIODevice::WriteOnly) && f.write(in.rest().data(), in.rest().size()) == in.rest().size());
        f.close();
        QByteArray body;
        const QString error = GetArchBody(path, wanted, body, log);
        check(body.size() <= in.rest().size() && (error.isEmpty() || body.isEmpty()));
        return 0;
    }

    QList<QByteArray> messages;
    while (!in.atEnd() && messages.size() < 16)
        messages << in.piece('\0').toByteArray();
    for (qsizetype i = 0; i < messages.size(); ++i)
        check(AppendArchiveRecord(path, qint32(i + 1), messages[i]).isEmpty());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        QByteArray body;
        check(GetArchBody(path, qint32(i + 1), body, log).isEmpty());
        check(body == messages[i] + ArchiveRecordTail);
    }
    return 0;
}
