// HtmlViewer: the HTML view of a message. Every resource it shows comes from its owner (the
// message's parts, finished downloads); it never reads a file and never follows a link itself.
#pragma once

#include "message/HtmlBounds.h"

#include <QHash>
#include <QImage>
#include <QString>
#include <QTextBrowser>
#include <QUrl>

#include <functional>
#include <optional>

class QPrinter;

class THtmlViewer : public QTextBrowser {
    Q_OBJECT

public:
    explicit THtmlViewer(QWidget *parent = nullptr);

    // HtmlViewerImageRequest: the image for a source, or none for the waiting placeholder (an
    // image supplied later through InsertImage). Answered at once: the owner must not run events.
    std::function<std::optional<QImage>(const QString &src)> OnImageRequest;
    std::function<void(const QString &src)> OnHotSpotClick;     // the view never follows it
    std::function<void(const QString &src)> OnHotSpotCovered;   // empty when the pointer leaves
    std::function<void(const QString &src)> OnImageOver;        // the image under the pointer

    // Loads an HTML document (its images are requested while it loads) and scrolls to the top;
    // the image budget is kept, so images judged before it loads are not judged again.
    void LoadHtml(const QString &html);
    void Clear();
    // A downloaded image replaces the placeholder of its source; raises std::runtime_error for
    // bytes that are no image and for an image past the message's pixel budget.
    void InsertImage(const QString &src, const QByteArray &bytes);
    // The decoded pixels the images of the message shown may still take (emptied by Clear): an
    // image is decoded only once its size was admitted here, and a source refused is shown blank.
    [[nodiscard]] TImagePixelBudget &ImageBudget() { return m_budget; }
    // Whether the image in `bytes` fits the budget, judged by the size its header gives.
    [[nodiscard]] bool AdmitImage(const QString &src, const QByteArray &bytes);
    [[nodiscard]] bool Waiting(const QString &src) const { return m_waiting.contains(src); }

    // Prints the document onto `printer`, pages 1 to `maxPages`: `pageHeader` gives the HTML
    // header of each page (empty for none), drawn above the body on that page. Margins in cm; the
    // body is drawn at `scale` times its screen size. Returns the number of pages printed.
    int PrintHtml(QPrinter &printer, const std::function<QString(int page)> &pageHeader, double topMarginCm,
                  double marginCm, double scale, int maxPages);

protected:
    QVariant loadResource(int type, const QUrl &name) override;
    void mouseMoveEvent(QMouseEvent *e) override;

private:
    [[nodiscard]] static QImage placeholder();
    void clearDocument();

    TImagePixelBudget m_budget;
    QHash<QString, QImage> m_images;   // by source, as requested
    QHash<QString, QUrl> m_waiting;    // sources answered with the placeholder
    QString m_overImage;
};
