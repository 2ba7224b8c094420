// SmtpProtHtml: the HTML mail builder at the end of the SMTP client's chain.
#pragma once

#include "SmtpProt.h"

// ---- Composing: the HTML mail builder (SmtpProtHtml.cpp) ------------------------------------------

// Builds a message of a plain text (ContentType smtpPlainText), or a MIME tree of a plain-text and
// an HTML alternative with embedded images and attachments (smtpHtml), one line per pump step.
class THtmlSmtpCli : public TSslSmtpCli {
    Q_OBJECT
public:
    explicit THtmlSmtpCli(QObject *owner = nullptr);
    ~THtmlSmtpCli() override;

    QStringList PlainText;
    // With OwnHeaders: a complete message as the bytes it is, whatever its charset (lines ended
    // by CR LF or LF). The mail queue writes it as it stands in place of PlainText's lines.
    QByteArray OwnHeadersText;
    QStringList HtmlText;
    QString HtmlImageCidSuffix;
    // Embedded images (Content-ID IMAGE1, IMAGE2, ...); setting refuses a missing file.
    [[nodiscard]] const QStringList &EmailImages() const { return m_emailImages; }
    void SetEmailImages(const QStringList &images);
    [[nodiscard]] const QString &HtmlCharSet() const { return m_htmlCharSet; }
    void SetHtmlCharSet(const QString &Value);   // raises SmtpException for an unknown name
    [[nodiscard]] bool HtmlConvertToCharset() const { return true; }
    void SetHtmlConvertToCharset(bool) {}      // always on

    // Streams kept for callers by index; composing does not read them.
    void SetImageStream(int Index, QIODevice *Stream);
    [[nodiscard]] QIODevice *GetImageStream(int Index) const;
    [[nodiscard]] int GetImageStreamCount() const { return int(m_streamArray.size()); }
    void ClearImageStreamArray() { m_streamArray.clear(); }

protected:
    void NextBodyLine(int LineNum, QByteArray &MsgLine, int MaxLen, bool &More) override;
    void TriggerProcessHeader(TSmtpHeaderLines &HdrLines) override;
    void PrepareEMail() override;
    virtual void GenerateBoundaries();

private:
    bool NextHtmlSection(int LineNum, QByteArray &MsgLine, bool &More);
    bool NextFilePart();
    void QueuePartHeader();
    void OpenPartFile(int n, const QString &path);

    QStringList m_emailImages;
    QString m_htmlCharSet;
    uint m_htmlCodePage = 65001;
    bool m_htmlIsMultiByteCP = false;
    QList<QIODevice *> m_streamArray;
    QByteArray m_outsideBoundary, m_insideBoundary, m_innerBoundary;
    TSmtpMimeState m_mimeState = smtpMimeIntro;
    int m_lineOffset = 0;
    int m_imageNumber = 0;
    QByteArrayList m_htmlQueue;   // the builder's lines waiting to be handed out
};
