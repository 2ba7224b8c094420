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

// Every cell of the table whose text is wider than its column gets the whole text as its tool tip;
// the others keep none (the table's own tool tip shows there). For freshly made cells.
void TipCutCells(QTableWidget &table);
