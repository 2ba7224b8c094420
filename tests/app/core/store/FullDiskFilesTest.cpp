// The program's own files on a full disk: the saved headers, the sequence file and a saved part
// each report the failure and keep what was there; the archive says which messages it could not
// keep and leaves no empty file.
#include "FullDisk.h"
#include "message/PartSaver.h"
#include "store/ArchiveSession.h"
#include "store/SavedHeaders.h"
#include "store/SequenceFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(FullDiskFiles, HeadersSequenceAndPartKeepTheirOldContent)
{
    FullDisk disk;
    TV_REQUIRE_FULL_DISK(disk);
    const QString hdr = disk.path(u"joe@pop.example.hdr"_s);
    const QString ctl = disk.path(u"joe@pop.example.ctl"_s);
    const QString part = disk.path(u"invoice.pdf"_s);
    ASSERT_TRUE(SaveSavedLines(hdr, {u"uidl-1,1,date"_s}).ok);
    const QByteArray hdrBefore = readAll(hdr);
    QStringList log;
    SequenceFile seq(ctl, [&](const QString &t) { log << t; }, [](int) {}, [](quint32) { return 7u; });
    ASSERT_EQ(seq.NewMailSeq(), 1);
    ASSERT_EQ(WritePartFile(part, "%PDF old"), QString());
    ASSERT_TRUE(disk.fill());

    const SaveResult h = SaveSavedLines(hdr, {u"uidl-1,1,date"_s, u"uidl-2,2,date"_s});
    EXPECT_FALSE(h.ok);
    EXPECT_TRUE(h.error.contains(disk.errorText())) << h.error.toStdString();
    EXPECT_EQ(readAll(hdr), hdrBefore);

    // The number could not be stored: a stand-in from the fallback range, and the file keeps 2,
    // so the next number handed out has not been used.
    EXPECT_EQ(seq.NewMailSeq(), SequenceFile::FallbackBase + 7);
    EXPECT_EQ(readAll(ctl), "2\r\n");
    EXPECT_FALSE(log.isEmpty());

    EXPECT_TRUE(WritePartFile(part, "%PDF new").contains(disk.errorText()));
    EXPECT_EQ(readAll(part), "%PDF old");

    disk.drain();
    EXPECT_EQ(seq.NewMailSeq(), 2);
    EXPECT_EQ(readAll(ctl), "3\r\n");
}

// An archive folder of 400 KB taking 30 messages of 20 KB, one file each, and a spam message: the
// messages that no longer fit have no archive file and no file name (so they are read from the
// server), those that fit read back whole, and the session names the failures for the status line.
TEST(FullDiskFiles, ArchiveRunningOutOfSpaceSaysSoAndLeavesNoEmptyFile)
{
    FullDisk disk("400k");
    TV_REQUIRE_FULL_DISK(disk);
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs may be mounted here (needs root); CI runs this as root";
    const QString dir = disk.path(u"arch"_s);
    ASSERT_TRUE(QDir().mkpath(dir));
    QTemporaryDir tmp;   // the sequence file and the index lie on a disk with room
    QStringList log;
    const LogFn logFn = [&](const QString &t) { log << t; };
    SequenceFile seq(tmp.filePath(u"joe.ctl"_s), logFn, [](int) {});
    ArchiveSession session({u"joe"_s, dir, MailArchItem, tmp.filePath(u"joe.idx"_s), u"pop"_s}, seq, logFn);

    int failed = 0;
    QList<TMailItem> kept;
    for (int n = 1; n <= 30; ++n) {
        TMailItem item;
        item.Uidl = u"u"_s + QString::number(n);
        item.HdrDate = u"20241231-120000"_s;
        const QByteArray message = "Subject: "_ba + QByteArray::number(n) + "\r\n\r\n"_ba + QByteArray(20 * 1024, 'x')
                                 + "\r\n"_ba;
        item.HdrSize = qint32(message.size());
        session.AssignSequence(item);
        session.ArchiveMessage(item, message);
        if (item.BodyFName.isEmpty()) {
            ++failed;
            EXPECT_FALSE(QFile::exists(ArchiveFileName(ArchiveFolder(dir), u"joe"_s, MailArchItem, item.Sequential,
                                                       false, {})));
        } else {
            kept << item;
        }
    }
    ASSERT_GT(failed, 0);
    ASSERT_FALSE(kept.isEmpty());
    // A message the filters marked has no place in the daily spam file either: it is not taken
    // for archived ("SPAM").
    TMailItem spam;
    spam.Uidl = u"spam"_s;
    spam.HdrDate = u"20241231-120000"_s;
    spam.DeleteFlag = true;
    session.AssignSequence(spam);
    session.ArchiveMessage(spam, "Subject: spam\r\n\r\n"_ba + QByteArray(20 * 1024, 's') + "\r\n"_ba);
    EXPECT_TRUE(spam.BodyFName.isEmpty());
    ++failed;
    for (const QFileInfo &fi : QDir(dir).entryInfoList(QDir::Files))
        EXPECT_GT(fi.size(), 0) << qPrintable(fi.fileName()) << " left empty";
    for (const TMailItem &item : kept) {
        QByteArray body;
        EXPECT_EQ(GetArchBody(item.BodyFName, item.Sequential, body, [](const QString &) {}), QString());
        EXPECT_EQ(body.size(), item.HdrSize + 8);
    }
    EXPECT_EQ(session.WriteProblem(),
              u"Failed to Archive "_s + QString::number(failed) + u" Messages - "_s + disk.errorText());
    EXPECT_EQ(log.count(u"Failed to Write Body to File - "_s + disk.errorText()), failed);
}
