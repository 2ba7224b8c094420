// A save killed before its rename leaves its temporary file; the next save of that file removes
// it, but never the temporary file of another program that is still saving.
#include "SecureFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QStringList tempsOf(const QString &file)
{
    const QFileInfo fi(file);
    return fi.dir().entryList({fi.fileName() + u".??????"_s}, QDir::Files | QDir::Hidden | QDir::System);
}

// The process is stopped (its state in /proc is "T").
bool stopped(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) == "T";
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(InterruptedSave, AKilledSavesTemporaryFileGoesWithTheNextSaveARunningOnesStays)
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(u"hdr"_s);
    ASSERT_EQ(::mkdir(QFile::encodeName(dir).constData(), 0700), 0);
    const QString file = dir + u"/ann@pop.example.hdr"_s;
    // Names beside it that are no temporary file of it stay whatever happens.
    for (const QString &other : {u"ann@pop.example.hdr.lock"_s, u"ann@pop.example.hdr.bak"_s,
                                 u"bob@pop.example.hdr.a1b2c3"_s}) {
        QFile f(dir + u'/' + other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    QProcess peer;
    peer.start(QStringLiteral(TV_SAVE_PEER), {file, QString::number(2 * 1024 * 1024)});
    ASSERT_TRUE(peer.waitForReadyRead(10000)) << peer.errorString().toStdString();
    const qint64 pid = peer.processId();
    // Stop the other program in the middle of a save: while its temporary file exists and is
    // being written (a stop waits for a write or sync to return).
    QStringList theirs;
    for (int attempt = 0; attempt < 500 && theirs.isEmpty(); ++attempt) {
        ::kill(pid_t(pid), SIGSTOP);
        for (int i = 0; i < 50000 && !stopped(pid); ++i)
            QThread::usleep(200);
        ASSERT_TRUE(stopped(pid));
        theirs = tempsOf(file);
        if (theirs.size() == 1 && QFileInfo(dir + u'/' + theirs.first()).size() == 0)
            theirs.clear();
        if (theirs.isEmpty()) {
            ::kill(pid_t(pid), SIGCONT);
            QThread::usleep(500);
        }
    }
    ASSERT_EQ(theirs.size(), 1) << "never caught the other program in the middle of a save";

    // It is still running: its temporary file is its own.
    ASSERT_TRUE(SaveFileAtomically(file, "ours\r\n").ok);
    EXPECT_EQ(readAll(file), "ours\r\n");
    EXPECT_EQ(tempsOf(file), theirs);

    // Killed there, it leaves the file behind; the next save removes it.
    ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(peer.waitForFinished(10000));
    EXPECT_EQ(tempsOf(file), theirs);
    const SaveResult r = SaveFileAtomically(file, "next\r\n");
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(readAll(file), "next\r\n");
    EXPECT_TRUE(tempsOf(file).isEmpty()) << tempsOf(file).join(u' ').toStdString();
    for (const QString &other : {u"ann@pop.example.hdr.lock"_s, u"ann@pop.example.hdr.bak"_s,
                                 u"bob@pop.example.hdr.a1b2c3"_s})
        EXPECT_TRUE(QFile::exists(dir + u'/' + other)) << other.toStdString();
}
