#include "store/ArchiveFiles.h"
#include "store/ArchiveSession.h"
#include "store/ArchiveTexts.h"
#include "CommaText.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QByteArray record(QByteArray marker, qint32 seq, const QByteArray &message)
{
    return marker + QByteArray::number(seq) + " (" + QByteArray::number(message.size() + 8) + ")\r\n"
         + message + "\r\n\r\n\r\n\r\n";
}

const QDate Today(2024, 12, 31);

} // namespace

TEST(ArchiveFiles, NamesAndRecordBytes)
{
    const struct {
        const char *name;
        QString dir, user;
        int mode;
        bool spam;
        QString path;
    } rows[] = {
        {"per message", u"/arch"_s, u"joe"_s, MailArchItem, false, u"/arch/joe-000000007.txt"_s},
        {"per day", u"/arch/"_s, u"joe"_s, MailArchDay, false, u"/arch/joe-20241231.txt"_s},
        {"spam per message", u"/arch"_s, u"joe"_s, MailArchItem, true, u"/arch/joe-spam-20241231.txt"_s},
        {"spam per day", u"/Arch"_s, u"joe"_s, MailArchDay, true, u"/Arch/joe-spam-20241231.txt"_s},
        {"separators in user", u"/a"_s, u"dom\\joe:x/y"_s, MailArchItem, false, u"/a/dom_joe_x_y-000000007.txt"_s},
        {"no folder set", u""_s, u"joe"_s, MailArchItem, false, u""_s},
        {"archiving off", u"/a"_s, u"joe"_s, MailArchNo, false, u""_s},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ArchiveFileName(ArchiveFolder(r.dir), r.user, r.mode, 7, r.spam, Today), r.path);
    }

    QTemporaryDir tmp;
    const QString path = tmp.filePath(u"joe-000000007.txt"_s);
    const QByteArray message(1000, 'm');
    EXPECT_EQ(AppendArchiveRecord(path, 7, message), QString());
    EXPECT_EQ(readAll(path), "!MF:\r\nMemo #7 (1008)\r\n" + message + "\r\n\r\n\r\n\r\n");
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                      | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_FALSE(QFile::permissions(path) & others);   // private to the user
    EXPECT_FALSE(AppendArchiveRecord(tmp.filePath(u"no/dir/x.txt"_s), 1, message).isEmpty());

    const QString dir = ArchiveFolder(tmp.path());
    EXPECT_TRUE(IsArchiveBodyFile(dir, dir + u"joe-000000007.txt"_s));
    EXPECT_TRUE(IsArchiveBodyFile(dir, dir + u"joe-20241231.TXT"_s));
    EXPECT_FALSE(IsArchiveBodyFile(dir, dir + u"notes.txt"_s));
    EXPECT_FALSE(IsArchiveBodyFile(dir, u"/etc/joe-20241231.txt"_s));
    EXPECT_FALSE(IsArchiveBodyFile(dir, dir + u"sub/joe-20241231.txt"_s));
    EXPECT_FALSE(IsArchiveBodyFile(QString(), u"/joe-20241231.txt"_s));
}

TEST(ArchiveFiles, GetArchBodyWalksRecordsByLength)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(u"joe-20241231.txt"_s);
    // The first message quotes a record marker for number 3; the real record 3 follows it.
    const QByteArray fake = "Subject: x\r\n\r\n!MF:\r\nMemo #3 (10)\r\nfakefake\r\n";
    const QByteArray third = "Subject: third\r\n\r\nbody\r\n";
    writeAll(path, record("!MF:\r\nMemo #", 1, fake) + record("!mf:\r\nmemo #", 2, "two\r\n")
                       + record("!MF:\r\nMemo #", 3, third));
    QStringList log;
    const LogFn logFn = [&](const QString &t) { log.append(t); };
    QByteArray body;

    EXPECT_EQ(GetArchBody(path, 3, body, logFn), QString());
    EXPECT_EQ(body, third + "\r\n\r\n\r\n\r\n");
    EXPECT_EQ(log, (QStringList{u"Reading Archived Message from "_s + path,
                                u"Read Archived Message, Size "_s + QString::number(third.size() + 8)}));
    EXPECT_EQ(GetArchBody(path, 2, body, logFn), QString());   // other letter case
    EXPECT_EQ(body, "two\r\n\r\n\r\n\r\n\r\n");

    log.clear();
    EXPECT_EQ(GetArchBody(path, 9, body, logFn), QString());
    EXPECT_TRUE(body.isEmpty());
    EXPECT_EQ(log.last(), u"Can Not Find Mail Body in File"_s);

    EXPECT_EQ(GetArchBody(tmp.filePath(u"gone.txt"_s), 1, body, logFn), u"Can Not Find Archive File"_s);

    // A length reaching past the end of the file is an error, not a short body.
    const QString cut = tmp.filePath(u"cut.txt"_s);
    writeAll(cut, "!MF:\r\nMemo #5 (9999)\r\nshort");
    EXPECT_TRUE(GetArchBody(cut, 5, body, logFn).startsWith(u"Error Reading Message - "_s));
    EXPECT_TRUE(body.isEmpty());

    // Foreign bytes before a record, and a damaged record, are skipped to the next marker.
    const QString odd = tmp.filePath(u"odd.txt"_s);
    writeAll(odd, "junk\r\n" + "!MF:\r\nMemo #4 (bad)\r\nxx"_ba + record("!MF:\r\nMemo #", 6, "six"));
    EXPECT_EQ(GetArchBody(odd, 6, body, logFn), QString());
    EXPECT_EQ(body, "six\r\n\r\n\r\n\r\n");
}

// A record cut short (a kill while it was written) and then followed by the next record, as a
// writer that never repaired the end left it: wherever the cut lies, the record behind it reads
// whole, and the one cut short is never read as a message.
TEST(ArchiveFiles, RecordCutShortNeverHidesTheNextOne)
{
    const QByteArray torn = "Subject: torn\r\n\r\n" + QByteArray(4000, 't') + "\r\n";
    const QByteArray whole = record("!MF:\r\nMemo #", 1, "one\r\n");
    const QByteArray next = "Subject: next\r\n\r\n" + QByteArray(3000, 'n') + "\r\n";
    const QByteArray full = record("!MF:\r\nMemo #", 2, torn);
    const qsizetype headSize = full.size() - torn.size() - 8;
    const struct {
        const char *name;
        qsizetype cut;   // bytes of record 2 written
    } rows[] = {{"inside the head", 10}, {"after the head", headSize}, {"inside the message", headSize + 1500},
                {"before the closing bytes", headSize + torn.size()}, {"inside the closing bytes", full.size() - 3}};
    QTemporaryDir tmp;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const QString path = tmp.filePath(QString::fromLatin1(r.name) + u".txt"_s);
        writeAll(path, whole + full.first(r.cut) + record("!MF:\r\nMemo #", 3, next));
        QByteArray body;
        const LogFn quiet = [](const QString &) {};
        EXPECT_EQ(GetArchBody(path, 3, body, quiet), QString());
        EXPECT_EQ(body, next + "\r\n\r\n\r\n\r\n");
        EXPECT_EQ(GetArchBody(path, 1, body, quiet), QString());
        EXPECT_EQ(body, "one\r\n\r\n\r\n\r\n\r\n");
        const QString error = GetArchBody(path, 2, body, quiet);
        EXPECT_TRUE(body.isEmpty());
        if (r.cut > 20) {   // the head is readable: the record is known but cut short
            EXPECT_TRUE(error.startsWith(u"Error Reading Message - "_s)) << error.toStdString();
        }

        // The writer cuts the torn record off before it appends the next one.
        const QString again = tmp.filePath(QString::fromLatin1(r.name) + u"-again.txt"_s);
        writeAll(again, whole + full.first(r.cut));
        ASSERT_EQ(AppendArchiveRecord(again, 3, next), QString());
        EXPECT_EQ(readAll(again), whole + record("!MF:\r\nMemo #", 3, next));
    }
    // Bytes that are no record (zeros a crash left behind) are never cut off, nor the record
    // before them.
    const QString zeros = tmp.filePath(u"zeros.txt"_s);
    writeAll(zeros, whole + QByteArray(100, '\0'));
    ASSERT_EQ(AppendArchiveRecord(zeros, 3, next), QString());
    EXPECT_EQ(readAll(zeros), whole + QByteArray(100, '\0') + record("!MF:\r\nMemo #", 3, next));
    QByteArray body;
    EXPECT_EQ(GetArchBody(zeros, 1, body, [](const QString &) {}), QString());
    EXPECT_EQ(body, "one\r\n\r\n\r\n\r\n\r\n");
}

namespace {

// An archive in memory that counts the bytes read from it.
class CountingBuffer : public QBuffer {
public:
    qint64 bytesRead = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = QBuffer::readData(data, maxSize);
        bytesRead += std::max<qint64>(n, 0);
        return n;
    }
};

} // namespace

TEST(ArchiveFiles, DamagedArchiveIsReadAboutOnce)
{
    // A record cut short by a kill (its length runs past the end) whose message quotes many
    // record heads, some unreadable, some with lengths past the end; sound records around it.
    QByteArray quoted;
    for (int i = 0; i < 20000; ++i)
        quoted += "> !MF:\r\nMemo #x\r\n!mf:\r\nMEMO #3 (88888888)\r\n";
    const QByteArray data = record("!MF:\r\nMemo #", 1, "one\r\n") + "!MF:\r\nMemo #2 (99999999)\r\n"
                          + quoted + record("!MF:\r\nMemo #", 7, "seven\r\n");
    const struct {
        qint32 seq;
        QByteArray body;
    } rows[] = {{1, "one\r\n\r\n\r\n\r\n\r\n"}, {7, "seven\r\n\r\n\r\n\r\n\r\n"}, {9, ""}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.seq);
        CountingBuffer archive;
        archive.setData(data);
        ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
        QStringList log;
        QByteArray body;
        EXPECT_EQ(ReadArchBody(archive, r.seq, body, [&](const QString &t) { log.append(t); }), QString());
        EXPECT_EQ(body, r.body);
        EXPECT_EQ(log.value(0).startsWith(u"Can Not Find"_s), r.body.isEmpty());
        EXPECT_LE(archive.bytesRead, 2 * data.size());
    }
}

// Two mailboxes with one user name on two servers archive into the same files and number their
// messages alike. A record is read only for its own message: by its tag, or, for records written
// before records carried tags, as the one record of the number or the one of the entry's size.
TEST(ArchiveFiles, ARecordIsReadOnlyForItsOwnMessage)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(u"ann-20241231.txt"_s);
    const ArchiveOwner first{u"ann"_s, u"127.0.0.1"_s}, second{u"ann"_s, u"localhost"_s};
    const auto msg = [](const char *who, int n, int pad = 0) {
        return "Subject: " + QByteArray(who) + " " + QByteArray::number(n) + "\r\n\r\n" + QByteArray(pad, 'x')
            + "\r\n";
    };
    // Written before records carried tags: number 1 twice at one size, number 2 twice at two
    // sizes, number 4 once. Then tagged records: number 3 of both mailboxes, number 5 of the second.
    writeAll(path, record("!MF:\r\nMemo #", 1, msg("first", 1)) + record("!MF:\r\nMemo #", 1, msg("secnd", 1))
                       + record("!MF:\r\nMemo #", 2, msg("first", 2)) + record("!MF:\r\nMemo #", 2, msg("second", 2, 9))
                       + record("!MF:\r\nMemo #", 4, msg("first", 4)));
    ASSERT_EQ(AppendArchiveRecord(path, 3, msg("first", 3), ArchiveRecordTag(first, u"u3"_s)), QString());
    ASSERT_EQ(AppendArchiveRecord(path, 3, msg("second", 3), ArchiveRecordTag(second, u"u3"_s)), QString());
    ASSERT_EQ(AppendArchiveRecord(path, 5, msg("second", 5), ArchiveRecordTag(second, u"u5"_s)), QString());
    // The server's name in other letter case is the same mailbox.
    EXPECT_EQ(ArchiveRecordTag(second, u"u5"_s), ArchiveRecordTag({u"ann"_s, u"LocalHost"_s}, u"u5"_s));
    EXPECT_NE(ArchiveRecordTag(first, u"u5"_s), ArchiveRecordTag(second, u"u5"_s));

    const auto idOf = [](const ArchiveOwner &owner, qint32 seq, const QString &uidl, const QByteArray &message) {
        TMailItem item;
        item.Sequential = seq;
        item.Uidl = uidl;
        item.HdrSize = qint32(message.size());
        return ArchivedIdOf(item, owner);
    };
    const struct {
        const char *name;
        ArchivedMessageId id;
        QByteArray body;   // the message read, empty for none
        QString error;
    } rows[] = {
        {"tagged, first mailbox", idOf(first, 3, u"u3"_s, msg("first", 3)), msg("first", 3), {}},
        {"tagged, second mailbox", idOf(second, 3, u"u3"_s, msg("second", 3)), msg("second", 3), {}},
        {"tagged for another mailbox only", idOf(first, 5, u"u5"_s, msg("first", 5)), {},
         archivetext::kOtherMessage.toString()},
        {"tagged for another message only", idOf(second, 5, u"u6"_s, msg("second", 5)), {},
         archivetext::kOtherMessage.toString()},
        {"untagged pair, told apart by size", idOf(first, 2, u"u2"_s, msg("first", 2)), msg("first", 2), {}},
        {"untagged pair, the other size", idOf(second, 2, u"u2"_s, msg("second", 2, 9)), msg("second", 2, 9), {}},
        {"untagged pair of one size", idOf(first, 1, u"u1"_s, msg("first", 1)), {},
         archivetext::kSeveralRecords.toString()},
        {"one untagged record reads as before", idOf(first, 4, u"u4"_s, msg("first", 4)), msg("first", 4), {}},
        {"no record of the number", idOf(first, 9, u"u9"_s, msg("first", 9)), {}, {}},
        {"by number alone: the first whole record", ArchivedMessageId(3), msg("first", 3), {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        QStringList log;
        QByteArray body;
        EXPECT_EQ(GetArchBody(path, r.id, body, [&](const QString &t) { log.append(t); }), r.error);
        EXPECT_EQ(body, r.body.isEmpty() ? QByteArray() : r.body + "\r\n\r\n\r\n\r\n");
        if (r.body.isEmpty()) {
            EXPECT_TRUE(log.last().startsWith(u"Can Not Find Mail Body in File"_s)) << log.last().toStdString();
        }
    }
}

TEST(ArchiveSession, ArchivesMessagesAndKeepsTheIndex)
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(u"arch"_s);
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString idx = tmp.filePath(u"joe@pop.idx"_s);
    QStringList log;
    SequenceFile seq(tmp.filePath(u"joe@pop.ctl"_s), [&](const QString &t) { log.append(t); }, [](int) {});
    ArchiveSession session({u"joe"_s, dir, MailArchItem, idx, u"pop"_s}, seq,
                           [&](const QString &t) { log.append(t); }, [] { return Today; });
    ASSERT_TRUE(session.Archiving());

    auto item = [](const QString &uidl) {
        TMailItem m;
        m.Uidl = uidl;
        m.HdrDate = u"20241231-120000"_s;
        m.RelayDate = u"20241231-130000"_s;
        return m;
    };
    TMailItem kept = item(u"k1"_s);
    session.AssignSequence(kept);
    EXPECT_EQ(kept.Sequential, 1);
    session.ArchiveMessage(kept, "Subject: k\r\n\r\nhello\r\n");
    EXPECT_EQ(kept.BodyFName, dir + u"/joe-000000001.txt"_s);

    TMailItem spam = item(u"s1"_s);
    session.AssignSequence(spam);
    spam.DeleteFlag = true;   // marked by the filters
    session.ArchiveMessage(spam, "spam\r\n");
    EXPECT_EQ(spam.Sequential, 2);
    EXPECT_EQ(spam.BodyFName, u"SPAM"_s);
    // The record follows the tag record that names whose message it is.
    EXPECT_EQ(readAll(dir + u"/joe-spam-20241231.txt"_s),
              "!MF:\r\nMemo #0 (55)\r\nArchive-Tag: " + ArchiveRecordTag({u"joe"_s, u"pop"_s}, u"s1"_s)
                  + "\r\n\r\n\r\n\r\n\r\n!MF:\r\nMemo #2 (14)\r\nspam\r\n\r\n\r\n\r\n\r\n");
    EXPECT_EQ(session.IdxMList().size(), 1);   // no index line for spam

    session.EndHeaderReading();
    EXPECT_TRUE(session.IdxMList().isEmpty());
    const QStringList first = CommaTextSplit(QString::fromUtf8(readAll(idx)).trimmed());
    ASSERT_EQ(first.size(), hlastfield + 1);
    EXPECT_EQ(first[huidl], u"k1"_s);
    EXPECT_EQ(first[hrelaydate], QString());   // the index keeps no dates

    // A message finished after header reading ended still gets its index line.
    TMailItem late = item(u"k2"_s);
    session.AssignSequence(late);
    session.ArchiveMessage(late, "late\r\n");
    const QStringList lines = SplitSavedLines(readAll(idx));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith(u"k2,"_s));
    EXPECT_TRUE(log.contains(u"Archiving Spam to Daily File: "_s + dir + u"/joe-spam-20241231.txt"_s));
    EXPECT_TRUE(log.contains(u"Saved Email Body to File OK: "_s + dir + u"/joe-000000003.txt"_s));
    EXPECT_TRUE(log.contains(u"Getting Saved Archive Headers from: "_s + idx));
}

TEST(ArchiveSession, UnreadableIndexIsNeverReplacedAndNoFolderIsRefused)
{
    QTemporaryDir tmp;
    const QString idx = tmp.filePath(u"joe@pop.idx"_s);
    ASSERT_TRUE(QDir().mkpath(idx));   // a folder where the index should be: it cannot be read
    QStringList log;
    SequenceFile seq(tmp.filePath(u"joe@pop.ctl"_s), [](const QString &) {}, [](int) {});
    ArchiveSession session({u"joe"_s, tmp.path(), MailArchDay, idx, u"pop"_s}, seq,
                           [&](const QString &t) { log.append(t); }, [] { return Today; });
    TMailItem m;
    m.Uidl = u"u"_s;
    m.HdrDate = u"20241231-120000"_s;
    session.AssignSequence(m);
    session.ArchiveMessage(m, "x\r\n");
    EXPECT_TRUE(log.contains(u"Failed to Read Archive Headers"_s));
    session.EndHeaderReading();
    EXPECT_TRUE(QFileInfo(idx).isDir());
    EXPECT_EQ(log.last(), u"Failed to Save Mailbox Archive Headers"_s);
    EXPECT_EQ(session.IdxMList().size(), 1);   // kept for a later save

    log.clear();
    ArchiveSession noFolder({u"joe"_s, QString(), MailArchItem, tmp.filePath(u"b.idx"_s), u"pop"_s}, seq,
                            [&](const QString &t) { log.append(t); });
    TMailItem n = m;
    noFolder.ArchiveMessage(n, "x\r\n");
    EXPECT_EQ(log, QStringList{u"Failed to Write Body to File - No Archive Directory Set"_s});
    EXPECT_FALSE(QFile::exists(u"/joe-000000001.txt"_s));
}

TEST(ArchiveSession, UsedUpSequenceArchivesNothingUnderAnotherMessagesName)
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(u"arch"_s);
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString ctl = tmp.filePath(u"joe@pop.ctl"_s);
    QFile f(ctl);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("2147483647\r\n");
    f.close();
    QStringList log;
    SequenceFile seq(ctl, [&](const QString &t) { log.append(t); }, [](int) {});
    ArchiveSession session({u"joe"_s, dir, MailArchItem, tmp.filePath(u"joe@pop.idx"_s), u"pop"_s}, seq,
                           [&](const QString &t) { log.append(t); }, [] { return Today; });
    TMailItem m;
    m.Uidl = u"u"_s;
    m.HdrDate = u"20241231-120000"_s;
    session.AssignSequence(m);
    EXPECT_EQ(m.Sequential, 0);
    session.ArchiveMessage(m, "x\r\n");
    EXPECT_TRUE(QDir(dir).isEmpty());
    EXPECT_TRUE(m.BodyFName.isEmpty());
    EXPECT_EQ(log.last(), u"Failed to Write Body to File - No Sequence Number"_s);
}
