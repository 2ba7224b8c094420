/*
 * Checks TColorButton in two ways: it grabs the widget's rendering and inspects pixels, and it
 * sends mouse, key, focus and shortcut events. Button gives a grey face of 100,100,100, whose
 * highlight and shadow are 164 and 36, and a font drawn without smoothing. Frame, focus rectangle
 * and caption pixels can then be found by exact colour through inkBox. Expected coordinates assume
 * the 75x25 size the constructor sets and the bevel and spacing the button starts with, which the
 * focus and picture checks show to be two pixels each.
 */
#include "ColorButton.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QColor kFace(100, 100, 100);
// kFace plus and minus 64 per channel, as GetHighlightColor and GetShadowColor compute.
const QColor kHigh(164, 164, 164);
const QColor kShadow(36, 36, 36);

// Bounding box of the pixels of exactly this colour.
QRect inkBox(const QImage &img, const QColor &color)
{
    // A null QRect united with a 1x1 pixel rectangle becomes that pixel, so the result stays null
    // only when no pixel matches; alpha is masked off, so only RGB is compared.
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) == (color.rgb() & 0xFFFFFF))
                box |= QRect(x, y, 1, 1);
    return box;
}

QImage paint(TColorButton &b)
{
    // Converted so pixel() returns values comparable with QColor::rgb() whatever format the grab
    // produced.
    return b.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A grey button with a caption font drawn without smoothing, so glyph pixels keep exact colours.
struct Button : TColorButton {
    Button()
    {
        SetColor(kFace);
        QFont f = font();
        f.setPixelSize(14);
        f.setStyleStrategy(QFont::NoAntialias);
        setFont(f);
    }
};

QColor textColor(const QWidget &w)
{
    return w.palette().color(QPalette::ButtonText);
}

} // namespace

TEST(ColorButton, PropertiesAndBevelColours)
{
    // White clamps: highlight stays 255 and shadow drops to 191; 30,100,250 gives 94,164,255 and
    // 0,36,186, so clamping is per channel at both ends.
    const struct { QColor in, high, shadow; } rows[] = {
        {QColor(255, 255, 255), QColor(255, 255, 255), QColor(191, 191, 191)},
        {QColor(30, 100, 250), QColor(94, 164, 255), QColor(0, 36, 186)},
    };
    TColorButton b;
    for (const auto &r : rows) {
        b.SetColor(r.in);
        EXPECT_EQ(b.HighlightColor(), r.high) << r.in.name().toStdString();
        EXPECT_EQ(b.ShadowColor(), r.shadow) << r.in.name().toStdString();
        EXPECT_EQ(b.Color(), r.in);
    }
    EXPECT_EQ(b.size(), QSize(75, 25));
    // Pins the default style mask that the other tests add bits to or remove bits from.
    EXPECT_EQ(b.Style().mask(), 0x5A);
    // Bevel size is clamped to at least 1 and spacing to at least 0.
    b.SetBevelSize(0);
    EXPECT_EQ(b.BevelSize(), 1);
    b.SetBevelSize(-3);
    EXPECT_EQ(b.BevelSize(), 1);
    b.SetSpacing(-1);
    EXPECT_EQ(b.Spacing(), 0);

    b.SetValue(true);   // not a multi-state button: no effect
    EXPECT_FALSE(b.Value());
    // With this bit added the button is multi-state, so SetValue now latches it down.
    b.SetStyle(TButtonStyle::fromMask(b.Style().mask() | 0x20));
    b.SetValue(true);
    EXPECT_TRUE(b.Value());
}

TEST(ColorButton, FrameFollowsStateAndBevelStyle)
{
    // The top-left and bottom-right colours swap when the button is down or the bevel is lowered,
    // but not when both hold.
    const struct { const char *name; bool down; TButtonBevel bevel; QColor topLeft, bottomRight; } rows[] = {
        {"up raised", false, TButtonBevel::bbRaised, kHigh, kShadow},
        {"down raised", true, TButtonBevel::bbRaised, kShadow, kHigh},
        {"up lowered", false, TButtonBevel::bbLowered, kShadow, kHigh},
        {"down lowered", true, TButtonBevel::bbLowered, kHigh, kShadow},
        {"no bevel", false, TButtonBevel::bbNone, kFace, kFace},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        Button b;
        b.SetBevelStyle(r.bevel);
        // A press alone leaves the button down until release, so the grab shows the pressed frame.
        if (r.down)
            QTest::mousePress(&b, Qt::LeftButton);
        const QImage img = paint(b);
        // The points lie on the outer frame lines and on the second bevel ring; (37,12) is on the
        // face.
        for (const QPoint p : {QPoint(0, 0), QPoint(1, 1), QPoint(30, 1), QPoint(1, 12)})
            EXPECT_EQ(QColor(img.pixel(p)), r.topLeft) << p.x() << "," << p.y();
        for (const QPoint p : {QPoint(74, 24), QPoint(73, 23), QPoint(30, 23), QPoint(73, 12)})
            EXPECT_EQ(QColor(img.pixel(p)), r.bottomRight) << p.x() << "," << p.y();
        EXPECT_EQ(QColor(img.pixel(37, 12)), kFace);
    }
}

TEST(ColorButton, FocusRectangleShowsOnButtonWithoutPicture)
{
    Button b;
    // Before focus, nothing is drawn in ButtonText colour because there is no caption.
    const QRect before = inkBox(paint(b), textColor(b));
    EXPECT_TRUE(before.isNull());

    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(&b, &in);
    // Inside the 2-pixel frame, inset by Spacing - 1 = 1.
    EXPECT_EQ(inkBox(paint(b), textColor(b)), QRect(QPoint(3, 3), QPoint(71, 21)));

    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(&b, &out);
    EXPECT_TRUE(inkBox(paint(b), textColor(b)).isNull());
}

TEST(ColorButton, CaptionEffects)
{
    const struct { const char *name; bool enabled; TFontStyle style; } rows[] = {
        {"raised", true, TFontStyle::fnRaised},
        {"lowered", true, TFontStyle::fnLowered},
        {"disabled", false, TFontStyle::fnNormal},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        Button b;
        b.SetBevelStyle(TButtonBevel::bbNone);   // keep bevel colours to the caption
        b.SetCaption(u"WMW"_s);
        b.SetFontStyle(r.style);
        b.setEnabled(r.enabled);
        const QImage img = paint(b);
        // With the bevel off, highlight and shadow pixels can only come from the caption's offset
        // copies.
        const QRect high = inkBox(img, kHigh), shadow = inkBox(img, kShadow), text = inkBox(img, textColor(b));
        ASSERT_FALSE(high.isNull());
        ASSERT_FALSE(shadow.isNull());
        if (!r.enabled) {   // embossed: highlight one pixel down and right, then the shadow colour
            EXPECT_TRUE(text.isNull());
            EXPECT_EQ(high.bottomRight(), shadow.bottomRight() + QPoint(1, 1));
        } else {
            ASSERT_FALSE(text.isNull());
            // Raised puts highlight up-left and shadow down-right of the text, one pixel out;
            // lowered swaps them.
            const QRect &upLeft = r.style == TFontStyle::fnRaised ? high : shadow;
            const QRect &downRight = r.style == TFontStyle::fnRaised ? shadow : high;
            EXPECT_EQ(upLeft.topLeft(), text.topLeft() - QPoint(1, 1));
            EXPECT_EQ(downRight.bottomRight(), text.bottomRight() + QPoint(1, 1));
        }
    }
}

TEST(ColorButton, AmpersandUnderlinesOnlyWithSpeedKey)
{
    const auto ink = [](const QString &caption, bool speedKey) {
        Button b;
        b.SetCaption(caption);
        // Clearing 0x10 makes the & a literal character instead of a mnemonic marker.
        if (!speedKey)
            b.SetStyle(TButtonStyle::fromMask(b.Style().mask() & ~0x10));
        return inkBox(paint(b), textColor(b));
    };
    const QRect plain = ink(u"W"_s, true);
    const QRect underlined = ink(u"&W"_s, true);
    const QRect literal = ink(u"&W"_s, false);
    EXPECT_GT(underlined.bottom(), plain.bottom());            // the underline below the W
    EXPECT_LE(underlined.width(), plain.width() + 2);          // no "&" drawn
    EXPECT_GT(literal.width(), plain.width() + 3);             // "&" drawn beside the W
    EXPECT_EQ(literal.bottom(), plain.bottom());
}

TEST(ColorButton, PicturePlacement)
{
    QPixmap pic(4, 4);
    pic.fill(Qt::red);
    // With edge = bevel + spacing = 4 on 75x25, a 4x4 picture centres at ((75-4)/2, (25-4)/2) =
    // (35,10). A caption on top moves it to y = 25-4-4 = 17, and a caption on the left moves it to
    // x = 75-4-4 = 67. Stretching fills (4,4)-(70,20).
    const struct { const char *name; TAlignment align; quint8 extraStyle; bool center; QRect at; } rows[] = {
        {"centre style", TAlignment::alTopLeft, 0, true, QRect(35, 10, 4, 4)},
        {"caption on top", TAlignment::alTopCenter, 0, false, QRect(35, 17, 4, 4)},
        {"caption middle left", TAlignment::alMiddleLeft, 0, false, QRect(67, 10, 4, 4)},
        {"caption middle right", TAlignment::alMiddleRight, 0, false, QRect(4, 10, 4, 4)},
        {"caption at the bottom", TAlignment::alBottomRight, 0, false, QRect(35, 4, 4, 4)},
        {"stretched", TAlignment::alMiddleCenter, 0x04, false, QRect(QPoint(4, 4), QPoint(70, 20))},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        Button b;
        b.SetPicture(pic);
        b.SetAlignment(r.align);
        quint8 style = b.Style().mask() | r.extraStyle;
        // Dropping 0x02 lets the alignment place the picture opposite the caption.
        if (!r.center)
            style &= ~0x02;
        b.SetStyle(TButtonStyle::fromMask(style));
        EXPECT_EQ(inkBox(paint(b), Qt::red), r.at);
    }

    Button sized;
    sized.SetBevelSize(3);
    sized.SetPicture(QPixmap(10, 8));
    sized.SetStyle(TButtonStyle::fromMask(sized.Style().mask() | 0x01));
    // Auto size: a 10x8 picture plus twice the bevel of 3 gives 16x14.
    EXPECT_EQ(sized.size(), QSize(16, 14));
}

TEST(ColorButton, MouseAndKeys)
{
    TColorButton b;
    QSignalSpy clicks(&b, &TColorButton::clicked);

    QTest::mousePress(&b, Qt::LeftButton);
    EXPECT_EQ(b.State(), TButtonState::bsDown);
    QTest::mouseRelease(&b, Qt::LeftButton);
    EXPECT_EQ(b.State(), TButtonState::bsUp);
    // A left-button release inside the widget emits one click.
    EXPECT_EQ(clicks.count(), 1);

    QTest::keyPress(&b, Qt::Key_Space);
    EXPECT_EQ(b.State(), TButtonState::bsDown);
    // Space shows the button down on press but clicks only on release.
    EXPECT_EQ(clicks.count(), 1);
    QTest::keyRelease(&b, Qt::Key_Space);
    EXPECT_EQ(b.State(), TButtonState::bsUp);
    EXPECT_EQ(clicks.count(), 2);

    // Multi-state: presses toggle, Enter leaves it down.
    b.SetStyle(TButtonStyle::fromMask(b.Style().mask() | 0x20));
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_TRUE(b.Value());
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_FALSE(b.Value());
    QTest::keyClick(&b, Qt::Key_Return);
    EXPECT_TRUE(b.Value());
    // Return forces the multi-state button down instead of toggling it.
    QTest::keyClick(&b, Qt::Key_Return);
    EXPECT_TRUE(b.Value());
    // Two mouse clicks and two Return releases add four to the earlier two.
    EXPECT_EQ(clicks.count(), 6);

    // A held Space repeats: a multi-state button neither flickers nor clicks per repeat.
    QKeyEvent repeatPress(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, u" "_s, true);
    QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, u" "_s, true);
    // Auto-repeat presses and releases go to QWidget unhandled, so the value and click count stay.
    for (int i = 0; i < 3; ++i) {
        QApplication::sendEvent(&b, &repeatRelease);
        QApplication::sendEvent(&b, &repeatPress);
    }
    EXPECT_TRUE(b.Value());
    EXPECT_EQ(clicks.count(), 6);

    b.setEnabled(false);
    EXPECT_EQ(b.State(), TButtonState::bsDisabled);
    QTest::mouseClick(&b, Qt::LeftButton);
    QTest::keyClick(&b, Qt::Key_Space);
    QTest::keyClick(&b, Qt::Key_Return);
    // A disabled button ignores mouse and key input and keeps its disabled state; enabling it
    // returns it to up.
    EXPECT_EQ(b.State(), TButtonState::bsDisabled);
    EXPECT_EQ(clicks.count(), 6);
    b.setEnabled(true);
    EXPECT_EQ(b.State(), TButtonState::bsUp);
}

TEST(ColorButton, AcceleratorClicks)
{
    QWidget window;
    auto *b = new TColorButton(&window);
    b->SetCaption(u"&Spam Mail"_s);
    QSignalSpy clicks(b, &TColorButton::clicked);
    window.show();
    window.activateWindow();
    // The shortcut is grabbed with window scope, so the window must be active before Alt+S can
    // reach it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // QKeySequence::mnemonic turns "&Spam Mail" into Alt+S.
    QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(clicks.count(), 1);
    // Once disabled, the accelerator no longer clicks.
    b->setEnabled(false);
    QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(clicks.count(), 1);
}
