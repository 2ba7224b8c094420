// FullTextTip: a status text cut short by its field can still be read whole, as the field's tool
// tip.
#pragma once

class QLabel;
class QTableWidget;
class QWidget;

// The label's or status bar's text does not fit its field (too wide, or more lines than it shows).
[[nodiscard]] bool TextCutShort(const QWidget &field);

// Hovering the field (a QLabel, or a QStatusBar with its message) shows its whole text while the
// text is cut short; a text that fits shows the field's own tool tip, if any. The field owns what
// this installs.
void ShowFullTextTip(QWidget &field);

// Hovering a cell of the table whose text is cut, by its column's width or by the edge of the
// table's view, shows the whole text; over a cell shown whole the table's own tool tip shows. The
// table owns what this installs; the cells' texts and the columns may change afterwards.
void ShowCutCellsWhole(QTableWidget &table);
