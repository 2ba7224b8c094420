// A save killed before its rename leaves its temporary file; the next save of that file removes
// it, but never the temporary file of another program that is still saving, nor a file this
// program did not make.
#include "Patience.h"
#include "ForeignOwner.h"
#include "SecureFiles.h"
#include "StopMidway.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Names beside a saved file that are no temporary file of this program: the user's own backups,
// another program's temporary files (of the same six-character pattern too), this program's mark
// with a suffix of another length, and with its mark exactly but another user's (kForeign). They
// stay whatever a save does.
constexpr const char *kForeign = ".tarvolin-tmp-Zz9Zz9";
const char *const kNotOurs[] = {
    ".backup", ".before", ".old123", ".a1B2c3", ".lock", ".bak", ".tmp-a1b2c3",
    ".tarvolin-tmp-a1b2c", ".tarvolin-tmp-a1b2c3d", ".tarvolin-tmp-a1b2c3.txt", kForeign,
};

bool notOurs(const QString &file, const QString &name)
{
    for (const char *suffix : kNotOurs)
        if (name == QFileInfo(file).fileName() + QString::fromLatin1(suffix))
            return true;
    return false;
}

// What lies beside `file` under a longer name of it: temporary files (the user's names excepted).
QStringList tempsOf(const QString &file)
{
    const QFileInfo fi(file);
    QStringList out;
    for (const QString &name : fi.dir().entryList({fi.fileName() + u".*"_s}, QDir::Files | QDir::Hidden | QDir::System))
        if (!notOurs(file, name))
            out.append(name);
    return out;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

struct InterruptedCase {
    const char *name;
    const char *file;
    FileAccess access;
};

class InterruptedSave : public ::testing::TestWithParam<InterruptedCase> {};

// A save killed in the middle leaves its temporary file; the next save of that file removes it,
// in the program's folders (headers, settings) and in one the user chose (Save As) alike. Never
// the temporary file of a program that is still saving, and never a file beside it that this
// program did not make, whatever its name looks like.
TEST_P(InterruptedSave, AKilledSavesTemporaryFileGoesWithTheNextSaveNothingElseDoes)
{
    const InterruptedCase &c = GetParam();
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(u"folder"_s);
    ASSERT_EQ(::mkdir(QFile::encodeName(dir).constData(), 0700), 0);
    const QString file = dir + u'/' + QString::fromLatin1(c.file);
    QStringList kept;
    for (const char *suffix : kNotOurs)
        if (suffix != kForeign || tvtest::IsRoot())   // giving a file away needs root
            kept.append(file + QString::fromLatin1(suffix));
    kept.append(dir + u"/bob@pop.example.hdr.a1b2c3"_s);
    kept.append(dir + u"/tarvolin-tmp-a1b2c3"_s);
    for (const QString &name : kept) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the user's own\n");
        f.close();
        if (name.endsWith(QString::fromLatin1(kForeign))) {
            ASSERT_TRUE(tvtest::GiveToNobody(name));
        }
    }
    const FileAccess access = c.access;
    const auto save = [&](const QByteArray &data) { return SaveFileAtomically(file, data, access); };

    QProcess peer;
    QStringList args{file, QString::number(2 * 1024 * 1024)};
    if (access == FileAccess::Shared)
        args.append(u"shared"_s);
    peer.start(QStringLiteral(TV_SAVE_PEER), args);
    ASSERT_TRUE(peer.waitForReadyRead(tvtest::kPatienceMs)) << peer.errorString().toStdString();
    const qint64 pid = peer.processId();
    // Stop the other program in the middle of a save: while its temporary file exists and is
    // being written.
    QStringList theirs;
    ASSERT_TRUE(tvtest::StopWhen(pid, [&] {
        theirs = tempsOf(file);
        return theirs.size() == 1 && QFileInfo(dir + u'/' + theirs.first()).size() > 0;
    })) << "never caught the other program in the middle of a save";

    // It is still running: its temporary file is its own.
    ASSERT_TRUE(save("ours\r\n").ok);
    EXPECT_EQ(readAll(file), "ours\r\n");
    EXPECT_EQ(tempsOf(file), theirs);

    // Killed there, it leaves the file behind; the next save removes it.
    ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(peer.waitForFinished(tvtest::kPatienceMs));
    EXPECT_EQ(tempsOf(file), theirs);
    const SaveResult r = save("next\r\n");
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(readAll(file), "next\r\n");
    EXPECT_TRUE(tempsOf(file).isEmpty()) << tempsOf(file).join(u' ').toStdString();
    for (const QString &name : kept) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(readAll(name), "the user's own\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, InterruptedSave,
                         ::testing::Values(InterruptedCase{"Headers", "ann@mail.example.hdr", FileAccess::Private},
                                           InterruptedCase{"SaveAs", "big.txt", FileAccess::Shared}),
                         [](const auto &info) { return std::string(info.param.name); });
