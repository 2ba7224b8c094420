/*
 * Draws and drives a custom push button. It shows a solid face in Color, a bevel frame in
 * highlight and shadow colours derived from Color, an optional picture, a focus rectangle, and a
 * caption that can be raised, lowered, or embossed when disabled. Setters store a value, skip work
 * when nothing changes, and call applyAutoSize or updateAccelerator when the value affects size or
 * the shortcut. Mouse, key and shortcut handlers move FState between up and down and emit clicked.
 * In multi-state mode a press toggles the state and a release keeps it, so Value holds a latched
 * choice. paintEvent draws face, frame, picture, focus and caption in that order.
 */
#include "ColorButton.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcutEvent>

namespace {

// Expects the nine TAlignment values ordered row by row, three per row: value 5, for example,
// gives row 1 and column 2.
int alignmentRow(TAlignment a)
{
    return int(a) / 3;   // 0 top, 1 middle, 2 bottom
}

int alignmentColumn(TAlignment a)
{
    return int(a) % 3;   // 0 left, 1 centre, 2 right
}

} // namespace

int Smallest(int a, int b)
{
    return a < b ? a : b;
}

int Largest(int a, int b)
{
    return a > b ? a : b;
}

// Adds 64 to each channel, capped at 255; 30,100,250 gives 94,164,255.
QColor GetHighlightColor(const QColor &color)
{
    const QColor c = color.toRgb();
    return QColor(Smallest(c.red() + 64, 255), Smallest(c.green() + 64, 255), Smallest(c.blue() + 64, 255));
}

// Subtracts 64 from each channel, floored at 0; 30,100,250 gives 0,36,186.
QColor GetShadowColor(const QColor &color)
{
    const QColor c = color.toRgb();
    return QColor(Largest(c.red() - 64, 0), Largest(c.green() - 64, 0), Largest(c.blue() - 64, 0));
}

// Highlight and shadow start from the palette's Light and Dark, not from Color; SetColor or Loaded
// replaces them with derived values.
TColorButton::TColorButton(QWidget *parent)
    : QWidget(parent)
    , FColor(palette().color(QPalette::Button))
    , FShadowColor(palette().color(QPalette::Dark))
    , FHighlightColor(palette().color(QPalette::Light))
{
    resize(75, 25);
    setFocusPolicy(Qt::StrongFocus);
}

void TColorButton::SetAlignment(TAlignment value)
{
    if (value == FAlignment)
        return;
    FAlignment = value;
    update();
}

void TColorButton::SetBevelStyle(TButtonBevel value)
{
    if (value == FBevelStyle)
        return;
    FBevelStyle = value;
    update();
}

void TColorButton::SetBevelSize(int value)
{
    // Values below 1 become 1, so a drawn frame is at least one pixel wide.
    value = Largest(value, 1);
    if (value == FBevelSize)
        return;
    FBevelSize = value;
    applyAutoSize();
    update();
}

void TColorButton::SetColor(const QColor &value)
{
    // Recomputes and repaints even for an unchanged colour, which is what lets Loaded refresh the
    // derived colours.
    FHighlightColor = GetHighlightColor(value);
    FShadowColor = GetShadowColor(value);
    FColor = value;
    update();
}

void TColorButton::Loaded()
{
    SetColor(FColor);
}

void TColorButton::SetPicture(const QPixmap &value)
{
    // Pixmaps sharing a cache key hold the same image, so setting one again changes nothing.
    if (value.cacheKey() == FPicture.cacheKey())
        return;
    FPicture = value;
    applyAutoSize();
    update();
}

void TColorButton::SetSpacing(int value)
{
    value = Largest(value, 0);
    if (value == FSpacing)
        return;
    FSpacing = value;
    update();
}

void TColorButton::SetStyle(TButtonStyle value)
{
    if (value == FStyle)
        return;
    FStyle = value;
    // The style can switch the speed key or auto size on or off, so the shortcut and size are
    // redone.
    updateAccelerator();
    applyAutoSize();
    update();
}

void TColorButton::SetFontStyle(TFontStyle value)
{
    if (value == FFontStyle)
        return;
    FFontStyle = value;
    update();
}

void TColorButton::SetValue(bool value)
{
    // Only a multi-state button latches a value; otherwise the call is ignored.
    if (!FStyle.contains(TButtonStyles::bsMultiState))
        return;
    FState = value ? TButtonState::bsDown : TButtonState::bsUp;
    update();
}

void TColorButton::SetCaption(const QString &value)
{
    if (value == FCaption)
        return;
    FCaption = value;
    updateAccelerator();
    update();
}

// The size follows the picture when asked to; done when the inputs change rather than while
// painting, where a resize would only schedule another paint.
void TColorButton::applyAutoSize()
{
    if (!FPicture.isNull() && FStyle.contains(TButtonStyles::bsAutoSize))
        resize(FPicture.width() + 2 * FBevelSize, FPicture.height() + 2 * FBevelSize);
}

void TColorButton::updateAccelerator()
{
    // The previous grab is released first, so changing caption or style never leaves two shortcuts
    // registered.
    if (m_shortcutId != 0) {
        releaseShortcut(m_shortcutId);
        m_shortcutId = 0;
    }
    if (!FStyle.contains(TButtonStyles::bsSpeedKey))
        return;
    // Alt plus the letter after '&', e.g. "&Spam Mail" gives Alt+S; empty when the caption has no
    // mnemonic.
    const QKeySequence key = QKeySequence::mnemonic(FCaption);
    if (!key.isEmpty())
        m_shortcutId = grabShortcut(key);
}

bool TColorButton::event(QEvent *e)
{
    if (e->type() == QEvent::Shortcut) {
        // Shortcuts with another id, or arriving while disabled, go on to QWidget.
        if (static_cast<QShortcutEvent *>(e)->shortcutId() == m_shortcutId && isEnabled()) {
            Q_EMIT clicked();
            return true;
        }
    }
    return QWidget::event(e);
}

void TColorButton::pressDown()
{
    // A multi-state button already down is released; every other press moves the button down.
    if (FStyle.contains(TButtonStyles::bsMultiState) && FState == TButtonState::bsDown)
        FState = TButtonState::bsUp;
    else
        FState = TButtonState::bsDown;
    update();
}

// Key repeats are ignored: holding Space must neither flicker a multi-state button nor click
// once per repeat.
void TColorButton::keyPressEvent(QKeyEvent *e)
{
    if (!isEnabled() || e->key() != Qt::Key_Space) {
        QWidget::keyPressEvent(e);
        return;
    }
    if (!e->isAutoRepeat())
        pressDown();
}

void TColorButton::keyReleaseEvent(QKeyEvent *e)
{
    if (!isEnabled() || e->isAutoRepeat()) {
        QWidget::keyReleaseEvent(e);
        return;
    }
    const bool multi = FStyle.contains(TButtonStyles::bsMultiState);
    if (e->key() == Qt::Key_Space) {
        // A multi-state Space release keeps the state toggled on press; a plain button pops back
        // up.
        if (!multi) {
            FState = TButtonState::bsUp;
            update();
        }
        Q_EMIT clicked();
    } else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // Return and Enter set a multi-state button down rather than toggling it, and leave a
        // plain one as it is; they are not handled on press, so no pressed look shows first.
        if (multi) {
            FState = TButtonState::bsDown;
            update();
        }
        Q_EMIT clicked();
    } else {
        QWidget::keyReleaseEvent(e);
    }
}

void TColorButton::mousePressEvent(QMouseEvent *e)
{
    if (isEnabled())
        pressDown();
    QWidget::mousePressEvent(e);
}

void TColorButton::mouseReleaseEvent(QMouseEvent *e)
{
    // A disabled button neither changes state nor emits, and the base handler is skipped.
    if (!isEnabled())
        return;
    if (!FStyle.contains(TButtonStyles::bsMultiState)) {
        FState = TButtonState::bsUp;
        update();
    }
    // A click needs the left button released inside the widget; releasing outside still pops a
    // plain button up but emits nothing.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        Q_EMIT clicked();
}

void TColorButton::focusInEvent(QFocusEvent *e)
{
    FFocused = true;
    update();
    QWidget::focusInEvent(e);
}

void TColorButton::focusOutEvent(QFocusEvent *e)
{
    FFocused = false;
    update();
    QWidget::focusOutEvent(e);
}

void TColorButton::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::EnabledChange) {
        // Enabling returns to up, dropping any latched multi-state value.
        FState = isEnabled() ? TButtonState::bsUp : TButtonState::bsDisabled;
        update();
    } else if (e->type() == QEvent::FontChange) {
        update();
    }
    QWidget::changeEvent(e);
}

// A frame BevelSize pixels wide; `r` shrinks by it.
void TColorButton::drawFrame(QPainter &p, QRect &r) const
{
    // Sunken when down XOR lowered: a down raised button and an up lowered one both get the shadow
    // on top and left.
    const bool sunken = (FState == TButtonState::bsDown) != (FBevelStyle == TButtonBevel::bbLowered);
    const QColor topLeft = sunken ? FShadowColor : FHighlightColor;
    const QColor bottomRight = sunken ? FHighlightColor : FShadowColor;
    // Each pass paints one ring and shrinks r by a pixel per side; top and left go first, so the
    // top-right and bottom-left corners end in the bottom-right colour. With bevel 2 on 75x25, r
    // ends as (2,2)-(72,22).
    for (int i = 0; i < FBevelSize && r.width() > 0 && r.height() > 0; ++i) {
        p.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
        p.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
        p.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
        p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
        r.adjust(1, 1, -1, -1);
    }
}

void TColorButton::drawPicture(QPainter &p) const
{
    // Edge is bevel plus spacing, e.g. 2 + 2 = 4.
    const int edge = FBevelSize + FSpacing;
    const int w = width(), h = height(), pw = FPicture.width(), ph = FPicture.height();
    if (FStyle.contains(TButtonStyles::bsStretch)) {
        p.drawPixmap(rect().adjusted(edge, edge, -edge, -edge), FPicture);
        return;
    }
    QPoint at((w - pw) / 2, (h - ph) / 2);   // C++ division rounds toward zero, as wanted
    // Without centring, the picture goes opposite the caption: a top caption puts it at the bottom
    // (y = 25 - 4 - 4 = 17 for a 4-pixel picture), a left caption at the right, a bottom caption
    // at the top; a middle-centre caption leaves it centred.
    if (!FStyle.contains(TButtonStyles::bsCenter)) {
        switch (FAlignment) {
        case TAlignment::alTopLeft:
        case TAlignment::alTopCenter:
        case TAlignment::alTopRight:
            at.setY(h - edge - ph);
            break;
        case TAlignment::alMiddleLeft:
            at.setX(w - edge - pw);
            break;
        case TAlignment::alMiddleCenter:
            break;
        case TAlignment::alMiddleRight:
            at.setX(edge);
            break;
        case TAlignment::alBottomLeft:
        case TAlignment::alBottomCenter:
        case TAlignment::alBottomRight:
            at.setY(edge);
            break;
        }
    }
    p.drawPixmap(at, FPicture);
}

void TColorButton::DrawCaption(QPainter &p, int dx, int dy) const
{
    int flags = FStyle.contains(TButtonStyles::bsMultiLine) ? Qt::TextWordWrap : Qt::TextSingleLine;
    if (FStyle.contains(TButtonStyles::bsSpeedKey))
        flags |= Qt::TextShowMnemonic;
    static constexpr int kHorizontal[3] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
    flags |= kHorizontal[alignmentColumn(FAlignment)] | Qt::AlignTop;

    const int edge = FBevelSize + FSpacing;
    const QRect box = rect().adjusted(edge, edge, -edge, -edge);
    // Measured inside the padded box so the vertical position can be set before drawing.
    const int textHeight = p.boundingRect(box, flags, FCaption).height();
    int top = box.top();
    // For example, height 25, bevel 2 and text 15 pixels high give top (25 - 2 - 15) / 2 = 4.
    if (alignmentRow(FAlignment) == 1)
        top = (height() - FBevelSize - textHeight) / 2;   // within the height less one bevel
    else if (alignmentRow(FAlignment) == 2)
        top = box.top() + box.height() - textHeight;
    // dx and dy shift the whole text box; paintEvent uses them for the one-pixel raised, lowered
    // and embossed copies.
    p.drawText(QRect(box.left() + dx, top + dy, box.width(), textHeight), flags, FCaption);
}

void TColorButton::paintEvent(QPaintEvent *)
{
    // Brings FState in line with isEnabled before drawing: disabled forces bsDisabled, and a
    // leftover bsDisabled on an enabled button becomes up.
    if (!isEnabled())
        FState = TButtonState::bsDisabled;
    else if (FState == TButtonState::bsDisabled)
        FState = TButtonState::bsUp;

    QPainter p(this);
    p.setFont(font());
    p.fillRect(rect(), FColor);

    QRect inner = rect();
    if (FBevelStyle != TButtonBevel::bbNone)
        drawFrame(p, inner);

    if (!FPicture.isNull())
        drawPicture(p);

    // The face inside the frame already holds Color, so it is not filled again when there is no
    // picture: a second fill would wipe the focus rectangle, which is drawn here, after the picture.
    if (FFocused && FStyle.contains(TButtonStyles::bsShowFocus) && isEnabled()) {
        // Inset Spacing - 1 inside the frame; with spacing 2 and bevel 2 on 75x25 the outline
        // spans (3,3) to (71,21), since drawRect with a one-pixel pen reaches one pixel past the
        // rect's right and bottom, hence the -1.
        const int in = FSpacing - 1;
        const QRect focus = inner.adjusted(in, in, -in, -in);
        if (focus.width() > 1 && focus.height() > 1) {
            p.setPen(QPen(palette().color(QPalette::ButtonText), 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(focus.adjusted(0, 0, -1, -1));
        }
    }

    if (FCaption.isEmpty())
        return;
    const QColor fontColor = palette().color(QPalette::ButtonText);
    if (isEnabled()) {
        if (FFontStyle == TFontStyle::fnRaised || FFontStyle == TFontStyle::fnLowered) {
            // Raised draws the highlight copy up-left and the shadow down-right; lowered swaps the
            // offsets, and the normal text is drawn over both.
            const int s = FFontStyle == TFontStyle::fnRaised ? 1 : -1;
            p.setPen(FHighlightColor);
            DrawCaption(p, -s, -s);
            p.setPen(FShadowColor);
            DrawCaption(p, s, s);
        }
        p.setPen(fontColor);
    } else {
        // Disabled: highlight one pixel down-right, then the final DrawCaption in the shadow
        // colour, so no ButtonText pixels appear.
        p.setPen(FHighlightColor);
        DrawCaption(p, 1, 1);
        p.setPen(FShadowColor);
    }
    DrawCaption(p, 0, 0);
}
