#include "helpwin.h"

#include "diagnostics/HelpFile.h"
#include "ScreenFit.h"

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The page is read whole; a help file of this program is a few dozen kilobytes.
constexpr qint64 kMaxHelpBytes = 4 * 1024 * 1024;

} // namespace

THelpWindow::THelpWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(u"HelpWindow"_s);
    setWindowTitle(u"Tarvolin Help"_s);
    HelpText = new QTextBrowser(this);
    HelpText->setObjectName(u"HelpText"_s);
    // Links are followed here, and only to sections of this page.
    HelpText->setOpenLinks(false);
    HelpText->setOpenExternalLinks(false);
    connect(HelpText, &QTextBrowser::anchorClicked, this, &THelpWindow::followLink);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(HelpText);
    resize(720, 600);
}

bool THelpWindow::ShowContext(const QString &helpFile, int context)
{
    if (m_loaded != helpFile) {
        QFile f(helpFile);
        if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxHelpBytes)
            return false;
        // Set as HTML text, not as a source: the page is ours and asks for nothing beside it.
        HelpText->setHtml(QString::fromUtf8(f.readAll()));
        m_loaded = helpFile;
    }
    // A modal dialog asking for help would block a window that is not modal too.
    QWidget *modal = QApplication::activeModalWidget();
    const bool overModal = modal && modal != this;
    // A window kept on top of the others would cover the help it asked for: the help is kept on
    // top while it answers one, and no longer once an ordinary window asks.
    QWidget *asker = overModal ? modal : QApplication::activeWindow();
    const bool keepOnTop = asker && asker != this && asker->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (isVisible() && ((windowModality() == Qt::ApplicationModal) != overModal
                        || windowFlags().testFlag(Qt::WindowStaysOnTopHint) != keepOnTop))
        hide();
    setWindowModality(overModal ? Qt::ApplicationModal : Qt::NonModal);
    setWindowFlag(Qt::WindowStaysOnTopHint, keepOnTop);
    if (!isVisible()) {
        const QWidget *main = parentWidget() ? parentWidget()->window() : nullptr;
        FitOnScreen(*this, main ? std::optional<QPoint>(main->geometry().topLeft() + QPoint(40, 40)) : std::nullopt);
        show();
    }
    raise();
    activateWindow();
    goTo(HelpUrl(helpFile, context).fragment());
    return true;
}

void THelpWindow::followLink(const QUrl &url)
{
    // Only a section of this page: "#name" or the page's own name with a fragment.
    if (url.scheme().isEmpty() && (url.path().isEmpty() || url.path() == QUrl::fromLocalFile(m_loaded).fileName()))
        goTo(url.fragment());
}

void THelpWindow::goTo(const QString &anchor)
{
    m_anchor = anchor;
    if (anchor.isEmpty())
        HelpText->verticalScrollBar()->setValue(0);
    else
        HelpText->scrollToAnchor(anchor);
}
