// ColumnLayout: the header list's columns: the layout code that orders the column kinds
// (ColumnKinds), the widths code that stores their widths, and the column selection dialog's list.
#pragma once

#include "headerlist/ColumnKinds.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// The default layout: Size, State, Date, From, Subject, To. A stored code of this length or less
// stands for it.
inline const QString DefHeaderCols = QStringLiteral("FEDACB");
inline constexpr int MinLayoutLetters = 4;

inline constexpr int DelColWidth = 35;
inline constexpr int ItemColWidth = 50;

// The default titles of kinds 1 to 18 (HeaderStrings); 14 to 16 are replaced by the display names
// of the three extra headers.
[[nodiscard]] QStringList DefaultHeaderStrings();

// Default pixel width of a header column of `kind` (its width class); 0 gives the widest class.
[[nodiscard]] int DefaultKindWidth(int kind);

// The kind a layout letter names: "A" 1 to "R" 18, anything else 0.
[[nodiscard]] int KindOfLetter(QChar letter);
[[nodiscard]] QChar LetterOfKind(int kind);   // kind 1..18

// The column map built from a layout code (Colmap, TotMapCols).
struct ColumnMap {
    QString Code;                             // the code the map was built from (after defaults)
    int TotMapCols = 0;                       // header columns, at most MaxColKinds
    std::array<int, MaxColKinds + 2> Kinds{}; // Colmap[-1..18] at index + 1

    // Colmap[col] for col -1..18 (-1 is "Del?", 0 "Item"); out of range gives kind 0.
    [[nodiscard]] int Colmap(int col) const;
    // The kind shown in list column `listCol` (0 "Del?", 1 "Item", 2.. header columns).
    [[nodiscard]] int KindOfListColumn(int listCol) const { return Colmap(listCol - 1); }
    [[nodiscard]] int ListColumnCount() const { return TotMapCols + 2; }
};

// The code as the list uses it: a code of three letters or fewer becomes the default, and only
// the first 18 letters count (the map holds 18 header columns).
[[nodiscard]] QString NormalLayoutCode(const QString &code);
// The column map of a stored layout code, after NormalLayoutCode.
[[nodiscard]] ColumnMap ParseLayoutCode(const QString &code);

// Widths code: one character per list column, chr(width div 5 + 64).
[[nodiscard]] QString WidthsCode(const QList<int> &widths);
// The width a widths-code character restores: 15 to 500 pixels; nullopt leaves the width as it is.
[[nodiscard]] std::optional<int> WidthFromCode(QChar c);

// How the list's columns follow a layout code (SetListViewCols).
struct ColumnPlan {
    ColumnMap Map;
    bool Rebuild = false;                  // new columns at their class widths
    QList<std::optional<int>> Widths;      // per list column; empty entry: keep the width
};
// `oldSaveCols` is the code the columns were last built from; equal codes only retitle and
// restore the stored widths (when the widths code has one character per list column).
[[nodiscard]] ColumnPlan PlanListViewCols(const QString &code, const QString &widths,
                                          const QString &oldSaveCols);

// One line of the column selection dialog.
struct ColsLine {
    QString Title;
    bool Ticked = false;
    bool operator==(const ColsLine &) const = default;
};
// BuildList: the layout's kinds ticked first, in order, then the other kinds unticked; each kind
// once, letters outside "A" to "R" skipped.
[[nodiscard]] QList<ColsLine> BuildColsList(const QString &code, const QStringList &titles);
// The OK button: the letters of the ticked lines whose titles are found (case-insensitive) in
// `titles`; three letters or fewer give the default.
[[nodiscard]] QString CodeFromColsList(const QList<ColsLine> &lines, const QStringList &titles);
