// The program's folders and files against another local user: a folder someone else owns or may
// write in is refused with a reason that names it, a file is never opened through a link nor
// when it is not a regular file (a FIFO never blocks), and a save never writes through a link.
#include "ForeignOwner.h"
#include "SecureFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void write(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

QString makeDir(const QTemporaryDir &tmp, const QString &name, mode_t mode)
{
    const QString dir = tmp.filePath(name);
    EXPECT_EQ(::mkdir(QFile::encodeName(dir).constData(), 0700), 0);
    EXPECT_EQ(::chmod(QFile::encodeName(dir).constData(), mode), 0);
    return dir;
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

} // namespace

TEST(PrivateDir, RefusesFoldersOthersMayWriteAndSaysWhy)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    struct Case { const char *name; mode_t mode; const char *why; };
    const Case cases[] = {
        {"own0700", 0700, nullptr},
        {"own0755", 0755, nullptr},
        {"group-writable", 0770, "Writable by Group or Others (mode 0770)"},
        {"world-writable", 0777, "Writable by Group or Others (mode 0777)"},
        {"sticky-shared", 01777, "Writable by Group or Others (mode 1777)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = makeDir(tmp, QString::fromLatin1(c.name), c.mode);
        const QString problem = PrivateDirProblem(dir);
        QString why;
        const bool ok = EnsurePrivateDir(dir, &why);
        if (!c.why) {
            EXPECT_EQ(problem, QString());
            EXPECT_TRUE(ok);
            continue;
        }
        EXPECT_TRUE(problem.contains(QString::fromLatin1(c.why))) << problem.toStdString();
        EXPECT_TRUE(problem.endsWith(dir)) << problem.toStdString();
        EXPECT_FALSE(ok);
        EXPECT_EQ(why, problem);
        // Nothing is saved into it either.
        const SaveResult r = SaveFileAtomically(dir + u"/a.hdr"_s, "x");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, problem);
        EXPECT_FALSE(QFileInfo::exists(dir + u"/a.hdr"_s));
    }
}

TEST(PrivateDir, RefusesAFolderOfAnotherUser)
{
    TV_REQUIRE_ROOT();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString dir = makeDir(tmp, u"shared"_s, 0700);
    ASSERT_TRUE(tvtest::GiveToNobody(dir));
    QString why;
    EXPECT_FALSE(EnsurePrivateDir(dir, &why));
    EXPECT_EQ(why, u"Directory Owned by Another User (uid "_s + QString::number(tvtest::NobodyUid()) + u"): "_s + dir);
    // A sub-folder made by the other user in a folder of ours is refused as well.
    const QString sub = makeDir(tmp, u"mine"_s, 0700) + u"/mailqu"_s;
    ASSERT_EQ(::mkdir(QFile::encodeName(sub).constData(), 0700), 0);
    ASSERT_TRUE(tvtest::GiveToNobody(sub));
    EXPECT_FALSE(EnsurePrivateDir(sub, &why));
    EXPECT_TRUE(why.startsWith(u"Directory Owned by Another User"_s)) << why.toStdString();
    EXPECT_FALSE(SaveFileAtomically(dir + u"/x.ini"_s, "x").ok);
}

TEST(PrivateDir, MakesMissingFoldersPrivate)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString dir = tmp.filePath(u"a/b/c"_s);
    ASSERT_TRUE(EnsurePrivateDir(dir));
    for (const QString &d : {tmp.filePath(u"a"_s), tmp.filePath(u"a/b"_s), dir})
        EXPECT_EQ(modeOf(d), 0700u);
}

TEST(RegularFile, RefusesLinksAndFilesThatAreNotRegularWithoutBlocking)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString target = tmp.filePath(u"target"_s);
    write(target, "secret");
    const QString link = tmp.filePath(u"link"_s);
    ASSERT_TRUE(QFile::link(target, link));
    const QString fifo = tmp.filePath(u"fifo"_s);
    ASSERT_TRUE(makeFifo(fifo));

    struct Case { const char *name; QString path; int flags; const char *why; };
    const Case cases[] = {
        {"link, read", link, O_RDONLY, "Refused a Link"},
        {"link, append", link, O_WRONLY | O_APPEND | O_CREAT, "Refused a Link"},
        {"fifo, read", fifo, O_RDONLY, "Not a Regular File"},
        {"fifo, read-write", fifo, O_RDWR, "Not a Regular File"},
        {"folder", tmp.path(), O_RDONLY, "Not a Regular File"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Opened in a thread: a FIFO without a writer must not hold the caller.
        auto opened = std::async(std::launch::async, [&] { return OpenRegularFile(c.path, c.flags); });
        if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            const int w = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);   // lets it go
            ADD_FAILURE() << "the open blocked";
            opened.wait();
            ::close(w);
        }
        const RegularFile r = opened.get();
        EXPECT_EQ(r.fd, -1);
        EXPECT_EQ(r.error, QString::fromLatin1(c.why));
    }
    EXPECT_EQ(readAll(target), "secret");

    QString error;
    QFile f;
    EXPECT_FALSE(OpenRegularFile(f, link, QIODevice::ReadOnly, &error));
    EXPECT_EQ(error, u"Refused a Link"_s);
    EXPECT_FALSE(OpenRegularFile(f, fifo, QIODevice::ReadOnly, &error));
    EXPECT_EQ(error, u"Not a Regular File"_s);

    // A regular file reads as it is; a write mode creates a private file.
    QFile read;
    ASSERT_TRUE(OpenRegularFile(read, target, QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), "secret"_ba);
    QFile log;
    const QString logName = tmp.filePath(u"new.log"_s);
    ASSERT_TRUE(OpenRegularFile(log, logName, QIODevice::WriteOnly | QIODevice::Append));
    EXPECT_EQ(log.write("line\r\n"), 6);
    log.close();
    EXPECT_EQ(readAll(logName), "line\r\n");
    EXPECT_EQ(modeOf(logName), 0600u);
}

TEST(SaveAtomically, ReplacesALinkAndNeverWritesItsTarget)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString elsewhere = makeDir(tmp, u"elsewhere"_s, 0700) + u"/.profile"_s;
    write(elsewhere, "keep me");
    const QString dir = makeDir(tmp, u"hdr"_s, 0700);
    const QString hdr = dir + u"/ann@pop.example.hdr"_s;
    ASSERT_TRUE(QFile::link(elsewhere, hdr));
    const SaveResult r = SaveFileAtomically(hdr, "uidl1,from\r\n");
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(readAll(elsewhere), "keep me");
    EXPECT_FALSE(QFileInfo(hdr).isSymLink());
    EXPECT_EQ(readAll(hdr), "uidl1,from\r\n");
}
