// The program's folders and files against another local user: a folder someone else owns or may
// write in is refused with a reason that names it, a file is never opened through a link nor
// when it is not a regular file (a FIFO never blocks), and a save never writes through a link.
#include "ForeignOwner.h"
#include "OwnTemporaries.h"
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

// Saving a file the user chose over one that is there: the user's own file keeps its mode less
// set-ID and sticky bits; another user's file (planted in a folder both may write in) gives
// nothing, the new file gets the mode any new file of the user gets.
TEST(SaveAtomically, ASharedSaveKeepsOnlyTheUsersOwnModeAndNeverSetIdBits)
{
    TV_REQUIRE_ROOT();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString dir = makeDir(tmp, u"shared"_s, 0777);   // both may write, not sticky
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t fresh = 0666 & ~mask;
    struct Case { const char *name; mode_t old; bool foreign; mode_t expected; };
    const Case cases[] = {
        {"own 0640", 0640, false, 0640},
        {"own set-user-ID 4755", 04755, false, 0755},
        {"own set-group-ID 2775", 02775, false, 0775},
        {"own sticky 1644", 01644, false, 0644},
        {"foreign set-user-ID 4777", 04777, true, fresh},
        {"foreign 0600", 0600, true, fresh},
        {"foreign 0644", 0644, true, fresh},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + u"/tool.bin"_s;
        QFile::remove(path);
        write(path, "planted");
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.old), 0);
        if (c.foreign) {
            ASSERT_TRUE(tvtest::GiveToNobody(path));
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.old), 0);   // chown drops set-ID
        }
        const SaveResult r = SaveFileAtomically(path, "the attachment", FileAccess::Shared);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(readAll(path), "the attachment");
        EXPECT_EQ(QFileInfo(path).ownerId(), ::geteuid());
        EXPECT_EQ(modeOf(path), c.expected) << std::oct << modeOf(path);
    }
}

// A link another user planted in a folder both may write in is judged itself: it never makes a
// folder of the user's that the other user chose pass as private. The user's own link to a
// private folder of theirs passes.
TEST(PrivateDir, ALinkAnotherUserPlantedIsRefusedWhereverItPoints)
{
    TV_REQUIRE_ROOT();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString shared = makeDir(tmp, u"headers"_s, 0777);
    const QString chosen = makeDir(tmp, u"documents"_s, 0700);   // the user's own, private
    const QString planted = shared + u"/mailqu"_s;
    ASSERT_TRUE(QFile::link(chosen, planted));
    ASSERT_TRUE(tvtest::GiveToNobody(planted));
    const QString expected = u"Link Owned by Another User (uid "_s + QString::number(tvtest::NobodyUid()) + u"): "_s;
    EXPECT_EQ(PrivateDirProblem(planted), expected + planted);
    QString why;
    EXPECT_FALSE(EnsurePrivateDir(planted, &why));
    EXPECT_EQ(why, expected + planted);
    EXPECT_FALSE(SaveFileAtomically(planted + u"/control.txt"_s, "x").ok);
    EXPECT_FALSE(QFile::exists(chosen + u"/control.txt"_s));
    // Pointing nowhere yet, it is not followed to make the folder either.
    const QString dangling = shared + u"/spool"_s;
    ASSERT_TRUE(QFile::link(tmp.filePath(u"new-folder"_s), dangling));
    ASSERT_TRUE(tvtest::GiveToNobody(dangling));
    EXPECT_FALSE(EnsurePrivateDir(dangling, &why));
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(u"new-folder"_s)));

    const QString own = makeDir(tmp, u"mine"_s, 0700) + u"/data"_s;
    ASSERT_TRUE(QFile::link(chosen, own));
    EXPECT_EQ(PrivateDirProblem(own), QString());
    EXPECT_TRUE(EnsurePrivateDir(own, &why)) << why.toStdString();
}

// A temporary file for a name too long to carry the mark whole is cut, but never inside a
// character: file systems that check their names' UTF-8 would refuse the half of one.
TEST(OwnTemporaries, ALongNameIsCutBetweenCharacters)
{
    QTemporaryDir tmp;
    const int dirFd = ::open(QFile::encodeName(tmp.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    const QByteArray base = QString(120, QChar(0x0436)).toUtf8() + ".pdf";   // 244 bytes
    {
        const OwnTempFile temp(dirFd, base);
        ASSERT_EQ(temp.error(), 0);
        EXPECT_LE(temp.name().size(), 255);
        EXPECT_TRUE(temp.name().contains(kOwnTempMark));
        EXPECT_EQ(QString::fromUtf8(temp.name()).toUtf8(), temp.name()) << "a character cut in half";
    }
    ::close(dirFd);
}
