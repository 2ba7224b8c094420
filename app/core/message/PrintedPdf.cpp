#include "message/PrintedPdf.h"

namespace {

constexpr qsizetype kTrailerSearch = 1024;   // "startxref", its offset and "%%EOF" end the file

} // namespace

bool IsWholePdf(const QByteArray &pdf)
{
    if (!pdf.startsWith("%PDF-"))
        return false;
    const QByteArray tail = pdf.right(kTrailerSearch).trimmed();
    if (!tail.endsWith("%%EOF"))
        return false;
    const qsizetype at = tail.lastIndexOf("startxref");
    if (at < 0)
        return false;
    bool ok = false;
    const QByteArray number = tail.mid(at + 9, tail.size() - 5 - at - 9).trimmed();
    const qint64 offset = number.toLongLong(&ok);
    if (!ok || offset <= 0 || offset >= pdf.size())
        return false;
    // A classic table or, in newer writers, a cross-reference stream ("<n> 0 obj").
    const QByteArray there = pdf.mid(offset, 16);
    return there.startsWith("xref") || (there.size() > 0 && there.at(0) >= '1' && there.at(0) <= '9'
                                        && there.contains(" obj"));
}
