// The archive as programs really meet it: two programs archiving into one folder at once, and a
// program killed (kill -9) while it writes a record. The other program is
// tests/helpers/ArchivePeer.cpp.
#include "Patience.h"
#include "store/ArchiveFiles.h"
#include "store/SequenceFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The message that archive_peer archives as number n of tag.
QByteArray peerMessage(const QString &tag, int n, qsizetype bytes)
{
    const QByteArray line = tag.toUtf8() + ' ' + QByteArray::number(n)
                          + " the quick brown fox jumps over the lazy dog\r\n";
    QByteArray message = "Subject: "_ba + line + "\r\n"_ba;
    message.reserve(bytes + line.size());
    while (message.size() < bytes)
        message += line;
    return message;
}

// One archive_peer process.
class Peer {
public:
    Peer(const QString &folder, const QString &ctl, const QString &tag, int count, qsizetype bytes)
        : m_tag(tag)
    {
        m_proc.setProgram(QString::fromUtf8(TV_ARCHIVE_PEER));
        m_proc.setArguments({folder, ctl, u"day"_s, tag, QString::number(count), QString::number(bytes)});
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~Peer()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    void start() { m_proc.start(); }
    [[nodiscard]] qint64 pid() const { return m_proc.processId(); }
    [[nodiscard]] bool running() const { return m_proc.state() != QProcess::NotRunning; }
    void killHard()
    {
        ::kill(pid_t(m_proc.processId()), SIGKILL);
        m_proc.waitForFinished(tvtest::kPatienceMs);
    }
    bool finish() { return m_proc.waitForFinished(120000) && m_proc.exitCode() == 0; }
    // "A <seq> <file>" lines: message n of the tag went into <file> as record <seq>.
    struct Archived {
        QString tag;
        int n = 0;
        qint32 seq = 0;
        QString file;
    };
    QList<Archived> archived()
    {
        QList<Archived> out;
        int n = 0;
        for (const QByteArray &l : m_proc.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> f = l.split(' ');
            if (f.value(0) == "A" || f.value(0) == "F")
                ++n;
            if (f.size() == 3 && f[0] == "A")
                out.append({m_tag, n, qint32(f[1].toInt()), QString::fromUtf8(f[2])});
        }
        return out;
    }

private:
    QString m_tag;
    QProcess m_proc;
};

qint64 fileSize(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_size) : -1;
}

} // namespace

// Two programs on one mailbox archive every message of both into the same daily file at the same
// time: each record reads back whole as its own message, under a number of the sequence file.
TEST(ArchivePrograms, TwoProgramsArchivingIntoOneDailyFileKeepEveryRecordWhole)
{
    constexpr int Count = 20;
    constexpr qsizetype Bytes = 256 * 1024;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        QTemporaryDir tmp;
        const QString ctl = tmp.filePath(u"joe.ctl"_s);
        Peer a(tmp.path(), ctl, u"A"_s, Count, Bytes);
        Peer b(tmp.path(), ctl, u"B"_s, Count, Bytes);
        a.start();
        b.start();
        ASSERT_TRUE(a.finish());
        ASSERT_TRUE(b.finish());

        const QList<Peer::Archived> records = a.archived() + b.archived();
        ASSERT_EQ(records.size(), 2 * Count);
        std::set<qint32> numbers;
        for (const Peer::Archived &r : records) {
            SCOPED_TRACE(qPrintable(r.tag + u' ' + QString::number(r.n)));
            EXPECT_TRUE(numbers.insert(r.seq).second) << "number " << r.seq << " given twice";
            EXPECT_GE(r.seq, 1);
            EXPECT_LE(r.seq, 2 * Count) << "a stand-in number: the sequence file was not waited for";
            QByteArray body;
            ASSERT_EQ(GetArchBody(r.file, r.seq, body, [](const QString &) {}), QString());
            EXPECT_TRUE(body == peerMessage(r.tag, r.n, Bytes) + ArchiveRecordTail) << "record damaged";
        }
    }
}

// A program killed while it writes a 30 MB record leaves that record cut short. Started again,
// it archives the message once more: the new record reads back whole, and the torn one (with its
// tag record) is gone.
TEST(ArchivePrograms, KillDuringARecordNeverHidesTheNextOne)
{
    constexpr qsizetype Bytes = 30 * 1024 * 1024;
    QTemporaryDir tmp;
    const QString ctl = tmp.filePath(u"joe.ctl"_s);
    const QByteArray first = peerMessage(u"K"_s, 1, Bytes);
    const qint64 wholeFirst = ArchiveRecordHead(1, first.size()).size() + first.size() + 8;
    QString file;
    qint64 torn = 0;
    for (int attempt = 0; attempt < 20 && torn == 0; ++attempt) {
        QDir(tmp.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(tmp.path()));
        Peer killed(tmp.path(), ctl, u"K"_s, 1, Bytes);
        killed.start();
        // The daily file's name is only known once it appears.
        QElapsedTimer t;
        t.start();
        while (file.isEmpty() && t.elapsed() < 60000 && killed.running()) {
            for (const QFileInfo &fi : QDir(tmp.path()).entryInfoList({u"joe-*.txt"_s}, QDir::Files))
                file = fi.filePath();
        }
        ASSERT_FALSE(file.isEmpty());
        while (killed.running() && fileSize(file) < wholeFirst / 3 && t.elapsed() < 60000) {
        }
        killed.killHard();
        const qint64 size = fileSize(file);
        if (size > 0 && size < wholeFirst)
            torn = size;
    }
    ASSERT_GT(torn, 0) << "the kill never landed inside the record";

    Peer again(tmp.path(), ctl, u"R"_s, 1, Bytes);
    again.start();
    ASSERT_TRUE(again.finish());
    const QList<Peer::Archived> records = again.archived();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].seq, 2);   // number 1 went with the torn record
    EXPECT_EQ(records[0].file, file);
    QByteArray body;
    ASSERT_EQ(GetArchBody(file, 2, body, [](const QString &) {}), QString());
    EXPECT_TRUE(body == peerMessage(u"R"_s, 1, Bytes) + ArchiveRecordTail) << "read " << body.size() << " bytes";
    // The torn record was cut off, with the tag record written with it, before the new one and
    // its tag record were written.
    const qint64 tagRecord = ArchiveRecordHead(0, 47).size() + 47 + 8;   // "Archive-Tag: ", 32 digits, CR LF
    EXPECT_EQ(fileSize(file), tagRecord + ArchiveRecordHead(2, body.size() - 8).size() + body.size());
}
