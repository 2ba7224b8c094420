// Part names from mail made safe, launchers recognised, and saving that never replaces a file.
#include "Patience.h"
#include "message/PartSaver.h"

#include "ForeignOwner.h"
#include "StopMidway.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <string_view>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// An unreadable file gives empty bytes, so the callers compare only against non-empty contents.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(PartSaver, SafePartFileNameTable)
{
    struct Case { const char *name; QString in, out; };
    // 300 characters, longer than the 255-byte limit checked below.
    const QString longBase(300, u'x');
    // Only the last path component after either separator is kept; dot names, blank names, control
    // characters and direction overrides or isolates are refused; dots, blanks and invisible marks
    // are trimmed from both ends; joiners and marks inside a name survive; a colon and the dot
    // before the temporary-file suffix become underscores.
    const Case cases[] = {
        {"plain name", u"Report.pdf"_s, u"Report.pdf"_s},
        {"unix path keeps last component", u"../../etc/passwd"_s, u"passwd"_s},
        {"windows path keeps last component", u"C:\\Users\\x\\evil.exe"_s, u"evil.exe"_s},
        {"mixed separators", u"a/b\\c.txt"_s, u"c.txt"_s},
        {"parent dir refused", u".."_s, {}},
        {"parent dir as last component refused", u"x/.."_s, {}},
        {"dot refused", u"."_s, {}},
        {"empty refused", {}, {}},
        {"blank refused", u"   "_s, {}},
        {"trailing separator refused", u"dir/"_s, {}},
        {"control character refused", u"a\u0001b.txt"_s, {}},
        {"newline refused", u"a\nb.txt"_s, {}},
        {"C1 control refused", u"a\u0085b.txt"_s, {}},
        {"delete refused", u"a\u007Fb"_s, {}},
        {"colon replaced", u"a:b.txt"_s, u"a_b.txt"_s},
        {"our temporaries' mark defused", u"notes.txt.tarvolin-tmp-Ab12Cd"_s, u"notes.txt_tarvolin-tmp-Ab12Cd"_s},
        {"trailing dots and blanks go", u"name. . "_s, u"name"_s},
        {"leading dots go (no hidden file)", u"../../.profile"_s, u"profile"_s},
        {"leading dots and blanks go", u" . .bashrc"_s, u"bashrc"_s},
        {"parent dir with a no-break space refused", u"..\u00A0"_s, {}},
        {"dot and ideographic space", u"a.\u3000"_s, u"a"_s},
        {"trailing zero-width space and dot", u"a.txt\u200B."_s, u"a.txt"_s},
        {"right-to-left override refused", u"invoice\u202Efdp.exe"_s, {}},
        {"isolate inside refused", u"a\u2066b.txt"_s, {}},
        {"trailing mark and override go", u"a.txt\u200F\u202E"_s, u"a.txt"_s},
        {"hebrew name kept", u"\u05D3\u05D5\u05D7.pdf"_s, u"\u05D3\u05D5\u05D7.pdf"_s},
        {"persian name with a non-joiner kept", u"\u06AF\u0632\u0627\u0631\u0634\u200C\u0647\u0627.pdf"_s,
         u"\u06AF\u0632\u0627\u0631\u0634\u200C\u0647\u0627.pdf"_s},
        {"hindi name with a joiner kept", u"\u0915\u094D\u200D\u0937.txt"_s, u"\u0915\u094D\u200D\u0937.txt"_s},
        {"zero-width space, word joiner and marks inside kept", u"a\u200Bb\u2060c\u200Fd.txt"_s,
         u"a\u200Bb\u2060c\u200Fd.txt"_s},
        {"only blanks of other scripts refused", u"\u2003\u00A0\u3000"_s, {}},
        {"unicode kept", u"café ✓.txt"_s, u"café ✓.txt"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SafePartFileName(c.in), c.out);
    }
    // 300 x's plus ".pdf" must be cut to at most 255 UTF-8 bytes while keeping the extension.
    const QString cut = SafePartFileName(longBase + u".pdf"_s);
    EXPECT_TRUE(cut.endsWith(u"x.pdf"_s));
    EXPECT_LE(cut.toUtf8().size(), 255);
    // A cut that drops a long extension must not leave a blank or a dot at the end.
    for (const QChar end : {QChar(u' '), QChar(u'.'), QChar(0x00A0)}) {
        // With a blank before it, 254 a's are kept; a no-break space is 2 UTF-8 bytes, so 253; the
        // 21-character extension cannot fit, and the cut falls right after `end`, which must then
        // be trimmed away.
        const qsizetype keep = 255 - QString(end).toUtf8().size();   // the cut falls right after `end`
        const QString cutAtBlank = SafePartFileName(QString(keep, u'a') + end + u"b."_s + QString(20, u'c'));
        EXPECT_EQ(cutAtBlank, QString(keep, u'a')) << int(end.unicode());
    }
    // 200 é are 400 UTF-8 bytes, so the limit must count bytes rather than characters and still
    // keep ".txt".
    const QString wide = SafePartFileName(QString(200, QChar(0x00E9)) + u".txt"_s);
    EXPECT_LE(wide.toUtf8().size(), 255);
    EXPECT_TRUE(wide.endsWith(u".txt"_s));
}

TEST(PartSaver, LaunchersAreRecognisedByNameTypeAndContent)
{
    // Extensions match regardless of case, and only the last one counts, so "x.sh.txt" is not a
    // launcher.
    for (const QString &n : {u"run.sh"_s, u"App.Desktop"_s, u"x.jar"_s, u"setup.EXE"_s, u"a.appimage"_s})
        EXPECT_TRUE(IsLaunchableName(n)) << n.toStdString();
    for (const QString &n : {u"doc.pdf"_s, u"x.sh.txt"_s, u"photo.jpg"_s, u"noext"_s})
        EXPECT_FALSE(IsLaunchableName(n)) << n.toStdString();
    // Types match regardless of case.
    EXPECT_TRUE(IsLaunchableType(u"Application/X-Desktop"_s));
    EXPECT_TRUE(IsLaunchableType(u"application/java-archive"_s));
    EXPECT_FALSE(IsLaunchableType(u"application/pdf"_s));

    // The bytes, whatever name they come with.
    EXPECT_TRUE(IsLaunchableData("#!/bin/sh\nrm -rf ~\n"_ba));
    EXPECT_TRUE(IsLaunchableData("[Desktop Entry]\nType=Application\nExec=sh\n"_ba));
    EXPECT_FALSE(IsLaunchableData("%PDF-1.4\n%%EOF\n"_ba));
}

TEST(PartSaver, SavingNeverReplacesAFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TSavedPart first = SavePartNoOverwrite(dir.path(), u"a.pdf"_s, "one"_ba);
    ASSERT_TRUE(first.Error.isEmpty()) << first.Error.toStdString();
    EXPECT_EQ(first.Path, dir.filePath(u"a.pdf"_s));
    // The new file has no group or other read bit and no owner execute bit.
    EXPECT_EQ(QFileInfo(first.Path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                                     QFileDevice::ExeOwner), QFileDevice::Permissions());

    // Saving the same bytes under the same name reuses the existing file.
    const TSavedPart same = SavePartNoOverwrite(dir.path(), u"a.pdf"_s, "one"_ba);
    EXPECT_TRUE(same.Reused);
    EXPECT_EQ(same.Path, first.Path);

    // Different bytes get " (2)" before the extension, and the first file keeps its contents.
    const TSavedPart other = SavePartNoOverwrite(dir.path(), u"a.pdf"_s, "two"_ba);
    EXPECT_EQ(other.Path, dir.filePath(u"a (2).pdf"_s));
    EXPECT_EQ(readFile(first.Path), "one"_ba);
    EXPECT_EQ(readFile(other.Path), "two"_ba);

    // b.txt is a dangling symbolic link; the save takes the next numbered name and never creates
    // the link's target.
    ASSERT_TRUE(QFile::link(dir.filePath(u"elsewhere"_s), dir.filePath(u"b.txt"_s)));
    const TSavedPart beside = SavePartNoOverwrite(dir.path(), u"b.txt"_s, "x"_ba);
    EXPECT_EQ(beside.Path, dir.filePath(u"b (2).txt"_s)) << "a dangling link is never written through";
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"elsewhere"_s)));

    // A name carrying a path is an error here rather than being stripped, as is a save folder that
    // does not exist.
    EXPECT_FALSE(SavePartNoOverwrite(dir.path(), u"../x.pdf"_s, "x"_ba).Error.isEmpty());
    EXPECT_FALSE(SavePartNoOverwrite(dir.filePath(u"missing"_s), u"x.pdf"_s, "x"_ba).Error.isEmpty());

    // WritePartFile writes to a path the caller picked and returns an error text when its folder
    // is missing.
    EXPECT_TRUE(WritePartFile(dir.filePath(u"c.txt"_s), "chosen"_ba).isEmpty());
    EXPECT_EQ(readFile(dir.filePath(u"c.txt"_s)), "chosen"_ba);
    EXPECT_FALSE(WritePartFile(dir.filePath(u"missing/c.txt"_s), "x"_ba).isEmpty());
}

// A part saved to be viewed, in a save folder other users may share: the file is the owner's alone
// from the moment it has its name (made 0600, its mode never changed afterwards, whatever the umask),
// and an identical file another user left there is never reused (it would be opened as if it were
// the message's part).
TEST(PartSaver, ViewedPartIsTheOwnersAloneFromItsFirstMoment)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Non-blocking, so the read loop below ends once the queued events are drained.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(),
                                  IN_CREATE | IN_MOVED_TO | IN_ATTRIB), 0);
    // Under umask 022 a plain create gives 0644; the saved file must still end up 0600.
    const mode_t oldMask = ::umask(022);
    const TSavedPart saved = SavePartNoOverwrite(dir.path(), u"report.pdf"_s, "the report"_ba);
    ::umask(oldMask);
    ASSERT_TRUE(saved.Error.isEmpty()) << saved.Error.toStdString();
    // The events queued while it was saved: a mode set after the creation shows as an attribute change.
    bool created = false;
    int attribChanges = 0;
    // Aligned for inotify_event, with room for 16 events with names of the longest length.
    alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buf + at);
            if (ev->len > 0 && std::string_view(ev->name) == "report.pdf") {
                created = created || (ev->mask & (IN_CREATE | IN_MOVED_TO)) != 0;   // made, or renamed whole
                attribChanges += (ev->mask & IN_ATTRIB) != 0 ? 1 : 0;
            }
            // Each event is its header followed by `len` bytes of name.
            at += ssize_t(sizeof(inotify_event) + ev->len);
        }
    }
    ::close(watch);
    EXPECT_TRUE(created);
    // An attribute event would mean the mode was changed after the file was made.
    EXPECT_EQ(attribChanges, 0) << "the mode was set after the file existed";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(saved.Path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // The remaining steps hand a file to another user, which needs root.
    TV_REQUIRE_ROOT();
    const QString planted = dir.filePath(u"invoice.pdf"_s);
    QFile f(planted);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("the part's bytes");
    f.close();
    // A file with the very same bytes but owned by another user must be passed over for a numbered
    // name.
    ASSERT_TRUE(tvtest::GiveToNobody(planted));
    const TSavedPart beside = SavePartNoOverwrite(dir.path(), u"invoice.pdf"_s, "the part's bytes"_ba);
    ASSERT_TRUE(beside.Error.isEmpty()) << beside.Error.toStdString();
    EXPECT_FALSE(beside.Reused) << "another user's file is never taken for the part";
    EXPECT_EQ(beside.Path, dir.filePath(u"invoice (2).pdf"_s));
    EXPECT_EQ(readFile(beside.Path), "the part's bytes"_ba);
}

// A view killed while its part is written leaves no cut file under the part's name: the next view
// of that name takes the name itself (no "report (2).pdf" beside a cut copy) and removes what the
// killed one left.
TEST(PartSaver, AViewKilledMidwayLeavesNoCutFileUnderThePartsName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 16 MiB, so the peer's write lasts long enough to be caught midway.
    constexpr qint64 kBytes = 16 * 1024 * 1024;
    QProcess peer;
    peer.start(QStringLiteral(TV_OUTPUT_PEER), {u"view"_s, dir.path(), u"report.pdf"_s, QString::number(kBytes)});
    // The peer signals by writing output once it starts.
    ASSERT_TRUE(peer.waitForReadyRead(tvtest::kPatienceMs)) << peer.errorString().toStdString();
    // Hidden files are listed too, so a hidden temporary counts as the one file.
    const auto files = [&dir] { return QDir(dir.path()).entryInfoList(QDir::Files | QDir::Hidden); };
    // Stopped while the part is being written (a file that is not yet the whole part under its
    // name), then killed there.
    ASSERT_TRUE(tvtest::StopWhen(peer.processId(), [&] {
        const QFileInfoList now = files();
        return now.size() == 1 && (now.first().fileName() != u"report.pdf"_s || now.first().size() < kBytes);
    })) << "never caught the view in the middle of writing the part";
    ::kill(pid_t(peer.processId()), SIGKILL);
    ASSERT_TRUE(peer.waitForFinished(tvtest::kPatienceMs));
    const QFileInfo named(dir.filePath(u"report.pdf"_s));
    EXPECT_FALSE(named.exists()) << "a cut file of " << named.size() << " bytes under the part's name";

    const TSavedPart next = SavePartNoOverwrite(dir.path(), u"report.pdf"_s, "the report"_ba);
    ASSERT_TRUE(next.Error.isEmpty()) << next.Error.toStdString();
    EXPECT_EQ(next.Path, dir.filePath(u"report.pdf"_s));
    EXPECT_EQ(readFile(next.Path), "the report"_ba);
    // The next save took the name itself, and the leftover of the killed view is gone: report.pdf
    // is the only file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"report.pdf"_s});
}

TEST(PartSaver, ApplicationPartNameTakesTheTypesExtension)
{
    // Each case: the file name, the part name, the MIME type, the expected name, and whether a
    // note is expected.
    struct Case { const char *name; QString file, part, type, out; bool note; };
    const Case cases[] = {
        {"file name lower-cased", u"Report.PDF"_s, u"r"_s, u"application/pdf"_s, u"report.pdf"_s, false},
        {"name when no file name", {}, u"Data.PDF"_s, u"application/pdf"_s, u"Data.pdf"_s, true},
        {"nameless gets fallback and extension", {}, {}, u"application/pdf"_s, u"dispinfo.pdf"_s, true},
        {"unknown type keeps the name", u"x.bin"_s, {}, u"application/x-unknown-zz"_s, u"x.bin"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString note;
        // The fallback "dispinfo.htm" gives its base with the type's extension, "dispinfo.pdf"; a
        // given file name is lower-cased whole, while a part name only gets the type's extension.
        EXPECT_EQ(ApplicationPartName(c.file, c.part, c.type, u"dispinfo.htm"_s, &note), c.out);
        // A note is written only when the name came from the part name or from the fallback.
        EXPECT_EQ(!note.isEmpty(), c.note) << note.toStdString();
    }
}
