// The program's own small files on a full disk: the saved headers, the sequence file and a saved
// part each report the failure and keep what was there.
#include "FullDisk.h"
#include "message/PartSaver.h"
#include "store/SavedHeaders.h"
#include "store/SequenceFile.h"

#include <QFile>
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
