// ColorButton: a push button painted in a chosen colour, with a 3-D bevel derived from that colour,
// a caption and an optional picture.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <initializer_list>

// Where the caption sits; the picture goes to the opposite side.
enum class TAlignment {
    alTopLeft, alTopCenter, alTopRight,
    alMiddleLeft, alMiddleCenter, alMiddleRight,
    alBottomLeft, alBottomCenter, alBottomRight,
};
enum class TButtonBevel { bbLowered, bbNone, bbRaised };
enum class TButtonStyles { bsAutoSize, bsCenter, bsStretch, bsShowFocus, bsSpeedKey, bsMultiState, bsMultiLine };
enum class TFontStyle { fnNormal, fnRaised, fnLowered };   // caption effect
enum class TButtonState { bsUp, bsDown, bsDisabled };

// A set of TButtonStyles, kept as a bit mask (bit n = ordinal n).
class TButtonStyle {
public:
    constexpr TButtonStyle() = default;
    constexpr TButtonStyle(std::initializer_list<TButtonStyles> styles)
    {
        for (const TButtonStyles s : styles)
            m_mask = quint8(m_mask | bit(s));
    }
    [[nodiscard]] static constexpr TButtonStyle fromMask(quint8 mask)
    {
        TButtonStyle st;
        st.m_mask = quint8(mask & 0x7F);
        return st;
    }
    [[nodiscard]] constexpr bool contains(TButtonStyles s) const { return (m_mask & bit(s)) != 0; }
    [[nodiscard]] constexpr quint8 mask() const { return m_mask; }
    friend constexpr bool operator==(TButtonStyle, TButtonStyle) = default;

private:
    static constexpr quint8 bit(TButtonStyles s) { return quint8(1u << int(s)); }
    quint8 m_mask = 0;
};

[[nodiscard]] int Smallest(int a, int b);
[[nodiscard]] int Largest(int a, int b);
// The bevel colours of a face colour: each RGB channel + 64 (at most 255), or − 64 (at least 0).
[[nodiscard]] QColor GetHighlightColor(const QColor &color);
[[nodiscard]] QColor GetShadowColor(const QColor &color);

class TColorButton : public QWidget {
    Q_OBJECT
public:
    explicit TColorButton(QWidget *parent = nullptr);

    [[nodiscard]] TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment value);
    [[nodiscard]] TButtonBevel BevelStyle() const { return FBevelStyle; }
    void SetBevelStyle(TButtonBevel value);
    [[nodiscard]] int BevelSize() const { return FBevelSize; }
    void SetBevelSize(int value);   // 0 or below is stored as 1
    [[nodiscard]] QColor Color() const { return FColor; }
    void SetColor(const QColor &value);   // also derives the two bevel colours
    [[nodiscard]] QColor ShadowColor() const { return FShadowColor; }
    [[nodiscard]] QColor HighlightColor() const { return FHighlightColor; }
    [[nodiscard]] const QPixmap &Picture() const { return FPicture; }
    void SetPicture(const QPixmap &value);   // keeps a copy
    [[nodiscard]] int Spacing() const { return FSpacing; }
    void SetSpacing(int value);   // negative is stored as 0
    [[nodiscard]] TButtonStyle Style() const { return FStyle; }
    void SetStyle(TButtonStyle value);
    [[nodiscard]] TFontStyle FontStyle() const { return FFontStyle; }
    void SetFontStyle(TFontStyle value);
    [[nodiscard]] bool Value() const { return FState == TButtonState::bsDown; }
    void SetValue(bool value);   // only a bsMultiState button follows it
    [[nodiscard]] TButtonState State() const { return FState; }
    [[nodiscard]] const QString &Caption() const { return FCaption; }
    void SetCaption(const QString &value);

    // Derives the bevel colours again from Color, after the properties were set from outside.
    void Loaded();

    [[nodiscard]] QSize sizeHint() const override { return {75, 25}; }

Q_SIGNALS:
    void clicked();   // OnClick

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    void pressDown();
    void applyAutoSize();
    void updateAccelerator();
    void drawFrame(QPainter &p, QRect &r) const;
    void drawPicture(QPainter &p) const;
    void DrawCaption(QPainter &p, int dx, int dy) const;

    TAlignment FAlignment = TAlignment::alMiddleCenter;
    TButtonBevel FBevelStyle = TButtonBevel::bbRaised;
    int FBevelSize = 2;
    QColor FColor;
    QColor FShadowColor;
    QColor FHighlightColor;
    QPixmap FPicture;
    int FSpacing = 2;
    TButtonStyle FStyle{TButtonStyles::bsCenter, TButtonStyles::bsShowFocus, TButtonStyles::bsSpeedKey,
                        TButtonStyles::bsMultiLine};
    TFontStyle FFontStyle = TFontStyle::fnNormal;
    bool FFocused = false;
    TButtonState FState = TButtonState::bsUp;
    QString FCaption;
    int m_shortcutId = 0;
};
