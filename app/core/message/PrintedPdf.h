// PrintedPdf: whether a PDF the printer wrote is whole, before it may take the chosen name.
#pragma once

#include <QByteArray>

// True when `pdf` starts as a PDF file, ends with its end-of-file mark, and the cross-reference
// table its trailer points to is where it says: a file the printer could not write to the end
// (a full disk, a size limit) fails, also when the writer went on past a failed write.
[[nodiscard]] bool IsWholePdf(const QByteArray &pdf);
