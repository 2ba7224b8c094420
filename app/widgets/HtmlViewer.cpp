// HtmlViewer: resources, hover, image replacement and the page-by-page print of the HTML view.
#include "HtmlViewer.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>
#include <QTextDocument>

#include <algorithm>
#include <memory>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace {

// The resolution the document's screen sizes are taken at; dividing a printer's dpi by it turns
// document units into printer pixels.
constexpr double kScreenDpi = 96.0;

} // namespace

THtmlViewer::THtmlViewer(QWidget *parent) : QTextBrowser(parent)
{
    // Clicks still emit anchorClicked, but the browser loads nothing; the link only goes to
    // OnHotSpotClick.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // Without tracking, mouseMoveEvent would come only while a button is held, so OnImageOver
    // would miss plain hovering.
    viewport()->setMouseTracking(true);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        if (OnHotSpotClick)
            OnHotSpotClick(url.toString());
    });
    connect(this, &QTextBrowser::highlighted, this, [this](const QUrl &url) {
        // highlighted sends an empty URL when the pointer leaves a link, passed on as an empty
        // string.
        if (OnHotSpotCovered)
            OnHotSpotCovered(url.isEmpty() ? QString() : url.toString());
    });
}

// A 24 by 24 light grey square with a darker border, shown for a source whose image has not
// arrived.
QImage THtmlViewer::placeholder()
{
    QImage image(24, 24, QImage::Format_ARGB32);
    image.fill(QColor(0xE0, 0xE0, 0xE0));
    QPainter p(&image);
    p.setPen(QColor(0x90, 0x90, 0x90));
    p.drawRect(0, 0, 23, 23);
    return image;
}

void THtmlViewer::Clear()
{
    // Only Clear resets the budget; LoadHtml keeps it for the message's later documents.
    m_budget.Reset();
    clearDocument();
}

void THtmlViewer::clearDocument()
{
    // Forgets every cached answer, so the next document's sources are asked for afresh.
    m_images.clear();
    m_waiting.clear();
    m_overImage.clear();
    document()->clear();   // drops the document's cached resources too
    clear();
}

void THtmlViewer::LoadHtml(const QString &html)
{
    clearDocument();   // the images judged for this message stay judged
    setHtml(html);
    // Lay the document out now, so every image is requested while this message is the one shown.
    document()->setTextWidth(viewport()->width());
    (void)document()->pageCount();   // finishes the layout
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
}

QVariant THtmlViewer::loadResource(int type, const QUrl &name)
{
    // Style sheets, files and anything else a message names are never fetched. Never answer
    // with a null value either: the document would then read a local file of that name itself.
    if (type != QTextDocument::ImageResource)
        return type == QTextDocument::StyleSheetResource ? QVariant(QString()) : QVariant(QByteArray());
    const QString src = name.toString();
    // An answer is cached, so a source asked for again during layout gets the same image without
    // calling the owner again.
    if (const auto it = m_images.constFind(src); it != m_images.constEnd())
        return *it;
    std::optional<QImage> image;
    if (OnImageRequest)
        image = OnImageRequest(src);
    if (image && !image->isNull()) {
        m_images.insert(src, *image);
        return *image;
    }
    // A source the budget reports refused gets a transparent 1 by 1 image instead of a
    // placeholder, and is not remembered as waiting.
    if (m_budget.Refused(src)) {
        QImage blank(1, 1, QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        m_images.insert(src, blank);
        return blank;
    }
    // The exact URL the document asked with is kept, so InsertImage can register the image under
    // the same resource key.
    m_waiting.insert(src, name);
    const QImage wait = placeholder();
    m_images.insert(src, wait);
    return wait;
}

void THtmlViewer::InsertImage(const QString &src, const QByteArray &bytes)
{
    // The size is judged from the header before decoding, so an image past the budget is never
    // decoded; on either throw the placeholder stays.
    if (!AdmitImage(src, bytes))
        throw std::runtime_error("Image Too Large for the HTML View");
    QImage image;
    if (!image.loadFromData(bytes))
        throw std::runtime_error("Not a Known Image Format");
    const QUrl url = m_waiting.value(src, QUrl(src));
    m_waiting.remove(src);
    m_images.insert(src, image);
    // Replaces the document's cached placeholder; marking all contents dirty relays the text,
    // since the image may differ in size from the 24 by 24 box.
    document()->addResource(QTextDocument::ImageResource, url, image);
    document()->markContentsDirty(0, document()->characterCount());
    viewport()->update();
}

bool THtmlViewer::AdmitImage(const QString &src, const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return m_budget.Admit(src, reader.size());
}

void THtmlViewer::mouseMoveEvent(QMouseEvent *e)
{
    QTextBrowser::mouseMoveEvent(e);
    // The event position is in viewport coordinates; adding the scroll offsets gives the document
    // coordinates imageAt expects.
    const QPointF at = e->position() + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QString src = document()->documentLayout()->imageAt(at);
    // The callback fires only on a change, including to the empty string when the pointer leaves
    // an image.
    if (src != m_overImage) {
        m_overImage = src;
        if (OnImageOver)
            OnImageOver(src);
    }
}

int THtmlViewer::PrintHtml(QPrinter &printer, const std::function<QString(int page)> &pageHeader,
                           double topMarginCm, double marginCm, double scale, int maxPages)
{
    // Full page makes paperRect start at the paper's edge, so the margins below are applied by
    // hand.
    printer.setFullPage(true);
    QPainter painter;
    if (!painter.begin(&printer))
        throw std::runtime_error("The Printer Could Not Be Started");
    const double dpi = printer.resolution();
    const double cm = dpi / 2.54;
    const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
    const double left = marginCm * cm;
    const double width = std::max(cm, paper.width() - 2 * marginCm * cm);
    const double bodyHeight = std::max(cm, paper.height() - (topMarginCm + marginCm) * cm);
    // For example scale 1 on a 600 dpi printer gives 6.25 printer pixels per document unit; the
    // page size below is divided by it.
    const double bodyScale = scale * dpi / kScreenDpi;

    // A copy laid out in pages; its images come from this view (the copy's parent).
    std::unique_ptr<QTextDocument> body(document()->clone(this));
    body->setPageSize(QSizeF(width / bodyScale, bodyHeight / bodyScale));
    const int pages = std::min(body->pageCount(), maxPages);
    const QSizeF page = body->pageSize();

    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            printer.newPage();
        double top = marginCm * cm;
        if (const QString header = pageHeader ? pageHeader(i + 1) : QString(); !header.isEmpty()) {
            QTextDocument head(this);   // its resources too are answered by this view
            head.setHtml(header);
            const double headScale = dpi / kScreenDpi;
            head.setTextWidth(width / headScale);
            // Room between the top margin and the body, less a 0.2 cm gap: top 3 cm and margin 1
            // cm give 1.8 cm; fit only ever shrinks the header.
            const double room = (topMarginCm - marginCm) * cm - 0.2 * cm;
            const double fit = std::min(1.0, room / std::max(1.0, head.size().height() * headScale));
            painter.save();
            painter.translate(left, marginCm * cm);
            painter.scale(headScale * fit, headScale * fit);
            head.drawContents(&painter);
            painter.restore();
            // The body moves down to the top margin only when a header was drawn; otherwise it
            // starts at the plain margin.
            top = topMarginCm * cm;
        }
        painter.save();
        painter.translate(left, top);
        painter.scale(bodyScale, bodyScale);
        // Page i is the i-th band of one long layout: translating up by its top brings it onto the
        // paper, and the clip keeps neighbouring bands off.
        const QRectF slice(0, i * page.height(), page.width(), page.height());
        painter.translate(0, -slice.top());
        painter.setClipRect(slice);
        QAbstractTextDocumentLayout::PaintContext ctx;
        ctx.clip = slice;
        // Text taking its colour from the palette prints black whatever the screen's theme.
        ctx.palette.setColor(QPalette::Text, Qt::black);
        body->documentLayout()->draw(&painter, ctx);
        painter.restore();
    }
    painter.end();
    return pages;
}
