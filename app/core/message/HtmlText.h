// HtmlText: text made safe for HTML, and the page header printed above an HTML message.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include <array>

// The HTML 4 entity names of U+00A0 to U+00FF, in code order ("nbsp" to "yuml").
extern const std::array<const char16_t *, 96> HtmlSpecialChars;

// Plain text as HTML text: markup characters as references, runs of blanks and tabs kept as
// non-breaking spaces, line feeds followed by "<BR>", Latin-1 letters by name and everything
// above by its decimal code point (a character beyond U+FFFF is one reference, not two).
[[nodiscard]] QString TextToHtmlTextW(QStringView text);

// The print header template HtmlHeaderBody: a page with a four-row table holding "<#HdrFrom>",
// "<#HdrTo>", "<#HdrDT>" and "<#HdrSubject>".
[[nodiscard]] QStringList HtmlHeaderBodyLines();

// The page header of a printed HTML message: the template with its placeholders replaced
// (case-sensitively) by the message's header values made HTML-safe; `dateText` is the date and
// time already in the user's format.
[[nodiscard]] QString PrintHeaderHtml(const QString &templateText, const QString &from, const QString &to,
                                      const QString &cc, const QString &dateText, const QString &subject);

// The header block printed above the text view: From, To, CC (when there is one), Date, Subject,
// each line ended by CR LF.
[[nodiscard]] QString PrintHeaderBlock(const QString &from, const QString &to, const QString &cc,
                                       const QString &dateText, const QString &subject);

// The most HTML the view lays out for one message: laying out text costs far more time and
// memory than the text itself, so a huge message would block the window for minutes.
inline constexpr qsizetype kHtmlViewMaxChars = qsizetype(256) * 1024;

// What the HTML view lays out of a message's HTML.
struct TViewHtml {
    QString Html;
    bool Cut = false;      // only the first part: a note before it says so
};

// The HTML as it stands when it has at most `maxChars` characters; otherwise its first part, cut
// before the last tag that starts within the limit (never inside a tag or a surrogate pair),
// with a note before it saying how much is shown and where the whole text is.
[[nodiscard]] TViewHtml HtmlForView(const QString &html, qsizetype maxChars = kHtmlViewMaxChars);
