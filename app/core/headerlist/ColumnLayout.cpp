/*
 * Turns a layout code, one letter per header column, into a column map and back, and stores column
 * widths as one character each. Codes shorter than four letters fall back to the default layout
 * throughout. PlanListViewCols decides between two cases: rebuild the list at class widths, or
 * keep its columns and restore the stored widths. BuildColsList and CodeFromColsList carry a
 * layout through the column selection dialog's ticked title lines.
 */
#include "headerlist/ColumnLayout.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

QStringList DefaultHeaderStrings()
{
    QStringList titles;
    for (const ColumnKindInfo &k : kColumnKinds)
        titles.append(k.title.toString());
    return titles;
}

int DefaultKindWidth(int kind)
{
    const ColumnKindInfo *k = ColumnKindOf(kind);
    return k ? WidthOfClass(k->widthClass) : kTextWidth;
}

int KindOfLetter(QChar letter)
{
    const char16_t c = letter.unicode();
    const char16_t first = kColumnKinds[0].letter;
    // Letters count from the first row's letter: with 'A' first, 'C' gives 2 + 1 = kind 3, and
    // anything before it or past the last row gives 0.
    return (c >= first && c < first + MaxColKinds) ? int(c - first) + 1 : 0;
}

QChar LetterOfKind(int kind)
{
    return QChar(kColumnKinds[std::clamp(kind, 1, MaxColKinds) - 1].letter);
}

int ColumnMap::Colmap(int col) const
{
    if (col < -1 || col > TotMapCols)
        return 0;
    return Kinds[size_t(col + 1)];
}

QString NormalLayoutCode(const QString &code)
{
    if (code.size() < MinLayoutLetters)
        return DefHeaderCols;
    return code.left(MaxColKinds);
}

ColumnMap ParseLayoutCode(const QString &code)
{
    ColumnMap map;
    map.Code = NormalLayoutCode(code);
    map.Kinds.fill(0);
    map.Kinds[0] = KindDel;
    // TotMapCols is raised first, so the first letter lands at index 2, which Colmap(1) reads;
    // letters outside the range map to kind 0.
    for (const QChar c : std::as_const(map.Code)) {
        ++map.TotMapCols;
        map.Kinds[size_t(map.TotMapCols + 1)] = KindOfLetter(c);
    }
    return map;
}

QString WidthsCode(const QList<int> &widths)
{
    // Keep the character below the surrogate range, so the code survives any text store.
    constexpr int MaxWidth = (0xD7FF - 64) * 5;
    QString out;
    out.reserve(widths.size());
    // Example: 100 pixels gives 100 / 5 + 64 = 84; widths are kept in steps of 5, so 103 comes
    // back as 100.
    for (const int w : widths)
        out += QChar(char16_t(std::clamp(w, 0, MaxWidth) / 5 + 64));
    return out;
}

std::optional<int> WidthFromCode(QChar c)
{
    const int v = c.unicode();
    // Only characters 67 to 164 count, that is 15 to 500 pixels; lower or higher ones leave the
    // width unchanged.
    if (v > 66 && v <= 164)
        return (v - 64) * 5;
    return std::nullopt;
}

ColumnPlan PlanListViewCols(const QString &code, const QString &widths, const QString &oldSaveCols)
{
    ColumnPlan plan;
    QString w = widths;
    if (code.size() < MinLayoutLetters)
        w.clear();
    plan.Map = ParseLayoutCode(code);
    const int cols = plan.Map.ListColumnCount();
    if (plan.Map.Code != oldSaveCols) {
        plan.Rebuild = true;
        plan.Widths.append(DelColWidth);
        plan.Widths.append(ItemColWidth);
        for (int i = 1; i <= plan.Map.TotMapCols; ++i)
            plan.Widths.append(DefaultKindWidth(plan.Map.Colmap(i)));
        return plan;
    }
    plan.Widths.resize(cols);
    // A widths code of any other length restores nothing, and every entry stays empty.
    if (w.size() == cols) {
        for (int i = 0; i < cols; ++i)
            plan.Widths[i] = WidthFromCode(w.at(i));
    }
    return plan;
}

QList<ColsLine> BuildColsList(const QString &code, const QStringList &titles)
{
    const QString c = code.size() < MinLayoutLetters ? DefHeaderCols : code;
    QList<ColsLine> lines;
    std::array<bool, MaxColKinds + 1> listed{};
    auto title = [&titles](int kind) {
        return kind - 1 < titles.size() ? titles.at(kind - 1) : QString();
    };
    for (const QChar letter : c) {
        const int kind = KindOfLetter(letter);
        if (kind == 0 || listed[size_t(kind)])
            continue;
        listed[size_t(kind)] = true;
        lines.append({title(kind), true});
    }
    for (int kind = 1; kind <= MaxColKinds && lines.size() < MaxColKinds; ++kind) {
        if (!listed[size_t(kind)])
            lines.append({title(kind), false});
    }
    return lines;
}

QString CodeFromColsList(const QList<ColsLine> &lines, const QStringList &titles)
{
    QString code;
    for (const ColsLine &line : lines) {
        if (!line.Ticked)
            continue;
        // The first title that matches wins, and a ticked line whose title is not found adds no
        // letter.
        for (qsizetype idx = 0; idx < titles.size() && idx < MaxColKinds; ++idx) {
            if (titles.at(idx).compare(line.Title, Qt::CaseInsensitive) == 0) {
                code += LetterOfKind(int(idx) + 1);
                break;
            }
        }
    }
    return code.size() < MinLayoutLetters ? DefHeaderCols : code;
}
