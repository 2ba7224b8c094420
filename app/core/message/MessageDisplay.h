// MessageDisplay: turns the bytes of one message into what the message view shows in each format.
#pragma once

#include "MailItem.h"
#include "MimeDec.h"

#include <QByteArray>
#include <QString>

#include <functional>

// The four display formats of the settings menu; None when no format is checked.
enum class TShowFormat { None, Raw, Simple, Decoded, Html };

// What the view does with the message.
enum class TDispKind {
    PlainText,     // Text in the plain text view (Raw, Simple, a text part, or the source of
                   // the HTML part when Show HTML is off and there is no text part)
    HtmlPart,      // Show HTML checked and an HTML part: Text holds the decoded HTML
    Image,         // PartBytes is an image named PartName
    Application,   // PartBytes is saved as PartName and may be opened
    Embedded,      // PartBytes is a whole message/rfc822 to be shown in its place
    Hidden,        // an empty text part: the text view stays hidden
};

// The outcome of one display pass.
struct TDisplayResult {
    TDispKind Kind = TDispKind::PlainText;
    QString Text;
    bool ShowTitle = false;
    int Parts = 0;                 // decoded parts; 0 hides the parts button
    QString PartsCaption;          // "1 Part", "3 Parts"
    int ShownPart = -1;            // the part whose content is shown, -1 for the raw message
    QByteArray PartBytes;
    QString PartName;
    QString PartType;
    uint CodePage = 0;             // the code page the text was read with
};

// Logs of the display: `timed` lines go to the diagnostics with the time of day, the others
// without it (debug lines).
using DisplayLogFn = std::function<void(const QString &text, bool timed)>;

// The two title lines of the message view.
struct TDispTitle {
    QString From;
    QString Date;
};

// The header fields of the message shown, as replying and printing use them: the item's, or
// those of an embedded message as decoded.
struct TShownHeader {
    QString From;
    QString To;
    QString CC;
    QString DateText;   // date and time in the user's format; empty when there is none
    QString Subject;
};

// Builds the display of a message. The decoder is the caller's (the attachments dialog lists its
// parts afterwards); every pass decodes the message from its start.
class TMessageDisplay {
public:
    TMessageDisplay(TMimeDecodeEx &decoder, DisplayLogFn log) : m_mime(decoder), m_log(std::move(log)) {}

    // `part` -1 chooses the part automatically; a number outside the decoded parts falls back to
    // that. `debug` adds the per-part debug lines.
    [[nodiscard]] TDisplayResult Build(const QByteArray &body, TShowFormat format, int part,
                                       bool debug);

    // The title of a message read from the mailbox, from its header item.
    [[nodiscard]] static TDispTitle ItemTitle(const TMailItem &item);
    [[nodiscard]] static TShownHeader ItemHeader(const TMailItem &item);
    // The title and header of an embedded message, from the decoder after Build() decoded it.
    [[nodiscard]] TDispTitle DecodedTitle() const;
    [[nodiscard]] TShownHeader DecodedHeader() const;

private:
    // The part roles of the automatic and the requested choice; a digest holds messages only:
    // with no text, its first message is the text.
    struct Located {
        int html = -1, text = -1, rich = -1, image = -1, apps = -1, mess = -1;
        int firstMessage = -1;
    };

    void decode(const QByteArray &body, int maxParts);
    // The decoded parts; 0 when decoding failed or the part list is short.
    [[nodiscard]] int decodedParts() const;
    void logParts(int parts) const;
    // The role of the part asked for, by its type (`type`, an octet-stream by its name).
    [[nodiscard]] Located locateRequested(int part, QString &type) const;
    // The first part of each text type and the first message.
    [[nodiscard]] Located locateAutomatic(int parts) const;
    [[nodiscard]] QByteArray partBytes(int i) const;
    [[nodiscard]] QString partText(int i, uint &codePage) const;
    // An HTML part (Show HTML), image, message or application part: false when none is shown.
    bool showOtherPart(TDisplayResult &r, TShowFormat format, const Located &at,
                       const QString &requestedType) const;
    // The text part, else the HTML, rich text or first message shown as text.
    void showTextPart(TDisplayResult &r, TShowFormat format, const Located &at) const;
    [[nodiscard]] QString rawText(const QByteArray &body, bool simple, uint &codePage) const;
    void log(const QString &text, bool timed) const;

    TMimeDecodeEx &m_mime;
    DisplayLogFn m_log;
    bool m_decodeFailed = false;
};

// The code page a text is read with: UTF-8 for "utf-8" in any case, the code page of any other
// known charset, the part's own code page when the name is unknown, the system's for US-ASCII or
// no charset (8-bit bytes in such mail are most likely the sender's system text).
[[nodiscard]] uint TextCodePage(QByteArrayView charset, uint partCodePage);
// Bytes of a text in that code page, a leading byte-order mark dropped.
[[nodiscard]] QString DisplayText(const QByteArray &bytes, uint codePage);
// Where the first empty line starts (the size when there is none): the header block ends there.
[[nodiscard]] qsizetype HeaderBlockEnd(QByteArrayView message);
// The date and time of a header item in the user's format; empty when it has no usable date.
[[nodiscard]] QString ItemDateText(const TMailItem &item);
// Binary K/M/G size text.
[[nodiscard]] QString SizeText(qint64 bytes);
