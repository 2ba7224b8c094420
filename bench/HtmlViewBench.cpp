// The HTML view of one large text/html message (100 MB by default; the argument sets MB) in the
// real main window, offscreen: the message is read from an archive (the window's own road, no
// server), shown with Show HTML, then closed. Prints how long the window was blocked while the
// message was shown, the peak resident size while it was shown, and the resident size left once
// it was closed.
#include "BenchWindow.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTextBrowser>

#include <cstdio>
#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

namespace {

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
    BenchArchiveWindow window;
    if (!window.Open(message(megabytes * 1024 * 1024))) {
        std::fprintf(stderr, "no archive to open\n");
        return 1;
    }
    TMainForm &form = window.Form();
    auto *showHtml = form.findChild<QAction *>(u"mShowHTML"_s);
    if (!showHtml)
        return 1;
    if (!showHtml->isChecked())
        showHtml->trigger();
    window.OpenArchive();

    const double startResident = BenchResidentMb();
    QElapsedTimer blocked;
    blocked.start();
    form.mmHeaderBody->trigger();   // reads the record and shows it before it returns
    QApplication::processEvents();
    const double shownMs = double(blocked.elapsed());
    const double peak = BenchPeakRssMb();
    const qsizetype shownChars = form.HtmlViewer->document()->characterCount();
    const bool shown = form.DispState == DStateShowArchBody && !form.HtmlViewer->isHidden();

    form.mmBodyClose->trigger();
    QApplication::processEvents();
    const double afterClose = BenchResidentMb();

    std::printf("HTML message of %lld MB in the HTML view (%s)\n", megabytes,
                shown ? "shown" : "NOT shown");
    std::printf("  window blocked  %8.1f s\n", shownMs / 1000.0);
    std::printf("  peak resident   %8.0f MB (before reading %.0f MB)\n", peak, startResident);
    std::printf("  after closing   %8.0f MB resident\n", afterClose);
    std::printf("  characters laid out in the view: %lld\n", static_cast<long long>(shownChars));
    form.mmCloseArchive->trigger();
    return shown ? 0 : 2;
}
