// HtmlBounds: what the HTML view lays out of one message is bounded. Laying out nested tables
// costs twice as much with each level, deep nesting of any element recurses in the layout, and
// every decoded image pixel takes four bytes; a message of a few kilobytes could otherwise block
// the window for minutes or crash it.
#pragma once

#include <QHash>
#include <QSize>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <functional>

// Elements open inside each other beyond this are left out (their text stays).
inline constexpr int kHtmlMaxNesting = 48;
// Tables nested deeper than this are flattened: past it each level multiplies the layout's time
// of the text inside.
inline constexpr int kHtmlMaxTableDepth = 6;
// The layout work of the tables kept: each table and each cell counts 2^(its table depth - 1),
// so a table nested ten deep costs as much as 512 tables side by side. Tables and cells past the
// budget are flattened: their text goes on in the cell around them.
inline constexpr qint64 kHtmlTableBudget = 3000;
// Decoded image pixels of one message (four bytes each).
inline constexpr qint64 kHtmlImageMaxPixels = qint64(40) * 1000 * 1000;

// The HTML of one message as the view lays it out.
struct TBoundedHtml {
    QString Html;
    int Flattened = 0;       // tables, cells and elements left out for their nesting or number
    int LeftOutImages = 0;   // <img> elements whose image was refused
};

// Walks the tags of `html` and keeps the nesting and the tables within the bounds above; every
// <img> whose source `keepImage` refuses is left out (none is when `keepImage` is empty). Text,
// comments and the content of <script> and <style> are kept as they are; a note before the HTML
// says what was left out.
[[nodiscard]] TBoundedHtml BoundHtmlForView(QStringView html,
                                            const std::function<bool(const QString &src)> &keepImage,
                                            int maxNesting = kHtmlMaxNesting,
                                            qint64 tableBudget = kHtmlTableBudget);

// The note shown above a message's HTML in the view: `headline` in bold, then `rest`.
[[nodiscard]] QString HtmlViewNote(const QString &headline, const QString &rest);

// The decoded pixels the images of one message may take. Each source is judged once: asked
// again, it gets the same answer and costs nothing more.
class TImagePixelBudget {
public:
    explicit TImagePixelBudget(qint64 maxPixels = kHtmlImageMaxPixels) : m_max(maxPixels) {}

    // True when an image of `size` from `src` fits what is left; an image whose size is unknown
    // (no image, or a header that cannot be read) costs nothing: it decodes to nothing.
    [[nodiscard]] bool Admit(const QString &src, QSize size);
    [[nodiscard]] bool Refused(const QString &src) const { return m_judged.value(src, true) == false; }
    [[nodiscard]] int RefusedCount() const { return m_refused; }
    [[nodiscard]] qint64 Used() const { return m_used; }
    void Reset();

private:
    qint64 m_max;
    qint64 m_used = 0;
    int m_refused = 0;
    QHash<QString, bool> m_judged;
};
