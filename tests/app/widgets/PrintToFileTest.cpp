// Printing to a file leaves nothing behind in the temporary files' folder: the work folder of a
// print killed midway goes with the next print; a running print's stays, and so does every
// folder the program did not make.
#include "ScopedEnv.h"
#include "Patience.h"
#include "PrintToFile.h"

#include "FakeViewDialogs.h"

#include <QDir>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

using namespace Qt::Literals::StringLiterals;

namespace {

// The folders in `dir`, but the runtime folder Qt makes there for a program without one.
QStringList folders(const QString &dir)
{
    QStringList names = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    names.removeIf([](const QString &name) { return name.startsWith(u"runtime-"_s); });
    return names;
}

// A print to `file` with its temporary files in `temp`, stopped in the middle until killed.
struct PrintPeer {
    QProcess process;
    PrintPeer(const QString &temp, const QString &file)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TMPDIR"_s, temp);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TV_OUTPUT_PEER), {u"print"_s, file});
    }
    ~PrintPeer() { kill(); }
    PrintPeer(const PrintPeer &) = delete;
    PrintPeer &operator=(const PrintPeer &) = delete;
    [[nodiscard]] bool printing() { return process.waitForReadyRead(20000); }
    void kill()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(tvtest::kPatienceMs);
    }
};

} // namespace

TEST(PrintToFile, AKilledPrintsFolderGoesWithTheNextPrintNothingElseDoes)
{
    QTemporaryDir temp;
    QTemporaryDir out;
    ASSERT_TRUE(temp.isValid() && out.isValid());
    // Folders the program did not make, of names like its own.
    const QStringList theUsers{u"tarvolin-work-notes"_s, u"tarvolin-work-abc123.d"_s, u"output_peer-abc123"_s};
    for (const QString &name : theUsers)
        ASSERT_TRUE(QDir(temp.path()).mkdir(name));

    PrintPeer killed(temp.path(), out.filePath(u"killed.pdf"_s));
    ASSERT_TRUE(killed.printing()) << killed.process.readAllStandardError().toStdString();
    QStringList itsFolder = folders(temp.path());
    for (const QString &name : theUsers)
        itsFolder.removeAll(name);
    ASSERT_EQ(itsFolder.size(), 1);
    PrintPeer running(temp.path(), out.filePath(u"running.pdf"_s));
    ASSERT_TRUE(running.printing()) << running.process.readAllStandardError().toStdString();
    killed.kill();
    QStringList before = folders(temp.path());
    ASSERT_EQ(before.size(), theUsers.size() + 2);

    QString why;
    {
        const tvtest::ScopedEnv temporaries("TMPDIR", QFile::encodeName(temp.path()));
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(out.filePath(u"next.pdf"_s));
        why = PrintSafely(printer, [](QPrinter &to) {
            QPainter painter(&to);
            painter.drawText(100, 100, u"the next print"_s);
        });
    }
    EXPECT_EQ(why, QString());
    EXPECT_TRUE(tvtest::pdfText(out.filePath(u"next.pdf"_s)).contains(u"the next print"_s));

    QStringList after = folders(temp.path());
    before.removeAll(itsFolder.first());
    EXPECT_EQ(after, before) << "only the killed print's folder goes: " << after.join(u' ').toStdString();
    EXPECT_FALSE(QFile::exists(out.filePath(u"killed.pdf"_s)));
}
