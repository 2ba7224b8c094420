// A printed PDF is taken only when whole: one the printer could not write to the end is refused.
#include "message/PrintedPdf.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray printedPdf()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        painter.drawText(100, 100, u"From: Ann Example"_s);
        writer.newPage();
        painter.drawText(100, 100, u"page two"_s);
    }
    return bytes;
}

} // namespace

TEST(PrintedPdf, OnlyAWholeFileIsTaken)
{
    const QByteArray pdf = printedPdf();
    ASSERT_GT(pdf.size(), 2000);
    EXPECT_TRUE(IsWholePdf(pdf));
    EXPECT_TRUE(IsWholePdf(pdf + "\n"));   // a line end after the mark
    struct Case { const char *name; QByteArray bytes; };
    const Case cases[] = {
        {"empty (a full folder)", {}},
        {"the header only", pdf.left(9)},
        {"cut in the middle", pdf.left(pdf.size() / 2)},
        {"cut inside the end mark", pdf.left(pdf.lastIndexOf("%%EOF") + 3)},
        {"cut inside the trailer", pdf.left(pdf.lastIndexOf("startxref") + 5)},
        // A writer that went on after a failed write: the end is there, the table is not where
        // the trailer says.
        {"a block lost in the middle", pdf.left(1000) + pdf.mid(2000)},
        {"not a PDF", "%!PS-Adobe-3.0\n%%EOF\n"_ba},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(IsWholePdf(c.bytes));
    }
}
