// The HTML view of one large text/html message (100 MB by default; the argument sets MB) in the
// real main window, offscreen: the message is read from an archive (the window's own road, no
// server), shown with Show HTML, then closed. Prints how long the window was blocked while the
// message was shown, the peak resident size while it was shown, and the resident size left once
// it was closed.
#include "IniStore.h"
#include "MessageBoxes.h"
#include "mainwindow/mailpop3.h"
#include "mailhdrlist.h"
#include "mailpref.h"
#include "mailserv.h"
#include "settings/MailboxSettings.h"
#include "settings/Preferences.h"
#include "store/ArchiveFiles.h"
#include "store/SavedHeaders.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

namespace {

class SilentBoxes final : public IMessageBoxes {
public:
    MsgButton Ask(const QString &, const QString &, MsgIcon, const QList<MsgButton> &buttons) override
    {
        return buttons.isEmpty() ? MsgButton::None : buttons.first();
    }
    void Beep() override {}
};

double peakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

double residentMb()
{
    QFile f(u"/proc/self/statm"_s);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

// A newsletter of paragraphs with a little markup, `bytes` long in all.
QByteArray message(qint64 bytes)
{
    QByteArray m;
    m.reserve(bytes);
    m += "From: News <news@example.org>\r\nTo: ann@example.net\r\nSubject: the big newsletter\r\n"
         "Date: Sat, 12 Dec 2026 14:10:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body>\r\n";
    const QByteArray closing = "</body></html>\r\n";
    for (qint64 n = 0;; ++n) {
        const QByteArray line = "<p>Paragraph " + QByteArray::number(n) + " of the newsletter, with <b>bold</b> "
            "words and <a href=\"http://example.org/" + QByteArray::number(n) + "\">a link</a>.</p>\r\n";
        if (m.size() + line.size() + closing.size() > bytes)
            break;
        m += line;
    }
    m += closing;
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? std::max(1LL, std::atoll(argv[1])) : 100;
    QTemporaryDir tmp;
    const auto path = [&](const QString &name) { return QDir(tmp.path()).filePath(name); };
    QDir().mkpath(path(u"bin"_s));
    QDir().mkpath(path(u"hdr"_s));
    QDir().mkpath(path(u"arch"_s));

    PrefSettings p;
    p.PrefDirHdr = path(u"hdr"_s);
    ServSettings s;
    s.ServTitle = u"Bench"_s;
    s.ServAddr = u"127.0.0.1"_s;
    s.ServUser = u"ann"_s;
    s.ServMailDir = path(u"arch"_s);
    {
        IniStore reg(path(u"config/Tarvolin.ini"_s));
        if (!ProcIniPref(reg, true, p, path(u"data"_s)) || !ProcIniServ(reg, true, 1, s)) {
            std::fprintf(stderr, "settings not written\n");
            return 1;
        }
    }
    {
        const QByteArray msg = message(megabytes * 1024 * 1024);
        const QString file = ArchiveFileName(s.ServMailDir + u'/', s.ServUser, MailArchItem, 1, false, {});
        if (!AppendArchiveRecord(file, 1, msg).isEmpty()) {
            std::fprintf(stderr, "archive not written\n");
            return 1;
        }
        TMailItem m;
        m.Uidl = u"u1"_s;
        m.HdrDate = u"20261212-141000"_s;
        m.HdrSubject = u"the big newsletter"_s;
        m.HdrSize = qint32(msg.size());
        m.BodyFName = file;
        m.Sequential = 1;
        if (!SaveSavedLines(MailboxFilesFor(s, p.PrefDirHdr, path(u"data"_s)).IFileName,
                            {SavedHeaderLine(m, false)}).ok) {
            std::fprintf(stderr, "index not written\n");
            return 1;
        }
    }

    SilentBoxes boxes;
    MainFormEnv env;
    env.executablePath = path(u"bin/tarvolin"_s);
    env.baseDir = path(u"bin"_s);
    env.appBaseDir = path(u"data"_s);
    env.registryFile = path(u"config/Tarvolin.ini"_s);
    env.queueViewerFile = path(u"config/Brovenal.ini"_s);
    env.messages = &boxes;
    env.terminate = [] {};
    env.openUrl = [](const QUrl &) { return true; };
    TMainForm form(env);
    TServForm serv(form, form.AppBaseDir(), nullptr, &form);
    TPrefForm pref(form.Stores()->Gen(), form.AppBaseDir(), boxes, &form);
    form.SetForms({&serv, &pref, nullptr, nullptr});
    form.resize(900, 700);
    form.show();
    QApplication::processEvents();
    auto *showHtml = form.findChild<QAction *>(u"mShowHTML"_s);
    if (!showHtml || !form.mmOpenArchive->isVisible()) {
        std::fprintf(stderr, "no archive to open\n");
        return 1;
    }
    if (!showHtml->isChecked())
        showHtml->trigger();
    form.mmOpenArchive->trigger();
    QApplication::processEvents();
    form.MBListv->selectRow(0);

    const double startResident = residentMb();
    QElapsedTimer blocked;
    blocked.start();
    form.mmHeaderBody->trigger();   // reads the record and shows it before it returns
    QApplication::processEvents();
    const double shownMs = double(blocked.elapsed());
    const double peak = peakRssMb();
    const qsizetype shownChars = form.HtmlViewer->document()->characterCount();
    const bool shown = form.DispState == DStateShowArchBody && !form.HtmlViewer->isHidden();

    form.mmBodyClose->trigger();
    QApplication::processEvents();
    const double afterClose = residentMb();

    std::printf("HTML message of %lld MB in the HTML view (%s)\n", megabytes,
                shown ? "shown" : "NOT shown");
    std::printf("  window blocked  %8.1f s\n", shownMs / 1000.0);
    std::printf("  peak resident   %8.0f MB (before reading %.0f MB)\n", peak, startResident);
    std::printf("  after closing   %8.0f MB resident\n", afterClose);
    std::printf("  characters laid out in the view: %lld\n", static_cast<long long>(shownChars));
    form.mmCloseArchive->trigger();
    return shown ? 0 : 2;
}
