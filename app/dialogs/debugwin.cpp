#include "debugwin.h"

#include "ScreenFit.h"
#include "settings/SettingsStores.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

void TDebugMemo::mouseDoubleClickEvent(QMouseEvent *e)
{
    Q_EMIT doubleClicked();
    e->accept();
}

TDebug::TDebug(IniStore &placementStore, QWidget *parent)
    : QWidget(parent, Qt::Window), m_store(placementStore)
{
    setObjectName(u"Debug"_s);
    setWindowTitle(u"Debug Window"_s);
    setMinimumSize(50, 50);
    setMaximumSize(kMaxWidth, kMaxHeight);

    dwindow = new TDebugMemo(this);
    dwindow->setObjectName(u"dwindow"_s);
    dwindow->setReadOnly(true);
    dwindow->setLineWrapMode(QPlainTextEdit::NoWrap);
    dwindow->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    dwindow->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(u"Courier New"_s);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    if (!QFontInfo(font).fixedPitch())
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    dwindow->setFont(font);
    dwindow->installEventFilter(this);
    connect(dwindow, &TDebugMemo::doubleClicked, this, &TDebug::ClearAll);

    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(dwindow);

    Copy1 = new QAction(u"Copy"_s, this);
    Paste1 = new QAction(u"Paste"_s, this);
    SelectAll1 = new QAction(u"Select All"_s, this);
    CopyAll1 = new QAction(u"Copy All"_s, this);
    ClearAll1 = new QAction(u"Clear All"_s, this);
    connect(Copy1, &QAction::triggered, dwindow, &QPlainTextEdit::copy);
    connect(Paste1, &QAction::triggered, dwindow, &QPlainTextEdit::paste);   // read-only: no effect
    connect(SelectAll1, &QAction::triggered, dwindow, &QPlainTextEdit::selectAll);
    connect(CopyAll1, &QAction::triggered, this, [this] {
        dwindow->selectAll();
        dwindow->copy();
    });
    connect(ClearAll1, &QAction::triggered, this, &TDebug::ClearAll);
    dwindow->setContextMenuPolicy(Qt::ActionsContextMenu);
    dwindow->addActions({Copy1, Paste1, SelectAll1, CopyAll1, ClearAll1});

    resize(640, 400);
    if (const auto p = ReadWindowPlacement(m_store, kDebugWindowSection)) {
        setGeometry(p->Left, p->Top, p->Width, p->Height);
        m_placed = true;
    }
}

namespace {

// The first place of a window of client size `size` with `frame` next to the main window `main`
// (frame included) on `avail`: in the widest room beside it (right, left, below, above), shrunk to
// that room when it must, as long as `least` still fits there; else at the screen's top right,
// where it leaves the main window's menus, buttons and status line in view.
QRect FirstPlaceBeside(const QRect &main, QSize size, const QMargins &frame, const QRect &avail, QSize least)
{
    const int fw = frame.left() + frame.right();
    const int fh = frame.top() + frame.bottom();
    const int fullH = std::min(size.height(), avail.height() - fh);
    const int fullW = std::min(size.width(), avail.width() - fw);
    const int top = std::max(avail.top(), main.top()) + frame.top();
    const int left = std::max(avail.left(), main.left()) + frame.left();
    struct Room { int width, height; QPoint at; };
    const int rightW = avail.right() - main.right() - fw;
    const int leftW = main.left() - avail.left() - fw;
    const int belowH = avail.bottom() - main.bottom() - fh;
    const int aboveH = main.top() - avail.top() - fh;
    const Room rooms[] = {
        {std::min(size.width(), rightW), fullH, {main.right() + 1 + frame.left(), top}},
        {std::min(size.width(), leftW), fullH, {main.left() - frame.right() - std::min(size.width(), leftW), top}},
        {fullW, std::min(size.height(), belowH), {left, main.bottom() + 1 + frame.top()}},
        {fullW, std::min(size.height(), aboveH), {left, main.top() - frame.bottom() - std::min(size.height(), aboveH)}},
    };
    const Room *best = nullptr;
    for (const Room &r : rooms)
        if (r.width >= std::min(least.width(), size.width()) && r.height >= std::min(least.height(), size.height())
            && (!best || qint64(r.width) * r.height > qint64(best->width) * best->height))
            best = &r;
    if (best)
        return {best->at, QSize(best->width, best->height)};
    QRect g({0, 0}, size);
    g.moveTopRight(avail.topRight() + QPoint(-frame.right(), frame.top()));
    return g;
}

} // namespace

void TDebug::Present(bool bringForward)
{
    present(bringForward, false);
}

void TDebug::present(bool bringForward, bool deferred)
{
    const QWidget *main = parentWidget() ? parentWidget()->window() : nullptr;
    if (!deferred && !isVisible() && main && main->isVisible()
        && !(main->windowHandle() && main->windowHandle()->isVisible())) {
        // The main window is being shown (its show reaches the screen after its own work): a
        // window shown now would go onto the screen first and end up beneath it.
        QTimer::singleShot(0, this, [this, bringForward] { present(bringForward, true); });
        return;
    }
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    // Shown by the program's own work (diagnostics on at start, a mailbox opened), the window
    // leaves the keyboard where it was, or gives it to the main window that is on its way to the
    // screen: the user's shortcuts keep reaching the main window. Some platforms activate every
    // window they show, whatever it asks: the keyboard is handed back there.
    QWidget *keyboard = QApplication::activeWindow();
    if (!keyboard && deferred && parentWidget())
        keyboard = parentWidget()->window();
    setAttribute(Qt::WA_ShowWithoutActivating, !bringForward);
    show();
    if (!bringForward && keyboard && keyboard != this)
        keyboard->activateWindow();
    if (bringForward) {
        raise();
        activateWindow();
    }
}

void TDebug::placeOnScreen()
{
    const QScreen *where = parentWidget() ? parentWidget()->screen() : screen();
    if (!where)
        return;
    const QRect avail = where->availableGeometry();
    const QMargins frame = WindowFrame(*this);
    QRect g = geometry();
    if (!m_placed && parentWidget()) {
        // A first showing goes beside the main window, never over its menus or status line.
        g = FirstPlaceBeside(parentWidget()->window()->frameGeometry(), g.size(), frame, avail,
                             {kMinBesideWidth, kMinBesideHeight});
        m_placed = true;
    }
    // A stored placement from another screen layout is brought back onto this one, title bar
    // and all.
    setGeometry(FitRectOnScreen(g, avail, frame));
}

void TDebug::MoveText(const QString &buff)
{
    MoveDebugText(*this, m_winDiagLen, buff);
}

void TDebug::ClearAll()
{
    dwindow->clear();
    m_winDiagLen = 0;
}

void TDebug::AppendLines(const QString &text)
{
    QString t = text;
    t.replace(u"\r\n"_s, u"\n"_s);
    dwindow->appendPlainText(t);
}

QString TDebug::Text() const
{
    QString t = dwindow->toPlainText();
    t.replace(u'\n', u"\r\n"_s);
    return t;
}

void TDebug::SetText(const QString &text)
{
    QString t = text;
    if (t.endsWith(u"\r\n"_s))
        t.chop(2);   // the next lines are appended as lines of their own
    t.replace(u"\r\n"_s, u"\n"_s);
    dwindow->setPlainText(t);
}

void TDebug::ScrollToEnd()
{
    QScrollBar *bar = dwindow->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void TDebug::showEvent(QShowEvent *e)
{
    if (width() > kMaxWidth || height() > kShowMaxHeight)
        resize(std::min(width(), kMaxWidth), std::min(height(), kShowMaxHeight));
    placeOnScreen();
    QWidget::showEvent(e);
}

void TDebug::closeEvent(QCloseEvent *e)
{
    savePlacement();
    hide();
    e->ignore();   // only hidden; diagnostics go on
}

void TDebug::savePlacement()
{
    const QRect g = geometry();
    (void)WriteWindowPlacement(m_store, kDebugWindowSection,
                               {g.left(), g.top(), g.width(), g.height(), isMaximized()});
}

bool TDebug::handleKey(QKeyEvent *e)
{
    if (!(e->modifiers() & Qt::ControlModifier))
        return false;
    switch (e->key()) {
    case Qt::Key_C: dwindow->copy(); return true;
    case Qt::Key_A: dwindow->selectAll(); return true;
    case Qt::Key_X: ClearAll(); return true;
    default: return false;
    }
}

void TDebug::keyPressEvent(QKeyEvent *e)
{
    if (!handleKey(e))
        QWidget::keyPressEvent(e);
}

bool TDebug::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == dwindow && e->type() == QEvent::KeyPress)
        return handleKey(static_cast<QKeyEvent *>(e));
    return QWidget::eventFilter(watched, e);
}
