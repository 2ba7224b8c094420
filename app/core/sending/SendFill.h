// SendFill: what Reply and a "mailto:" link put into the send dialog, and the Save As name.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The send dialog's fields as a reply or a link fills them; the text is always left empty.
struct TSendFill {
    QStringList SendTo;   // recipient lines
    QString SendFrom;
    QString SendSubject;
};

// A "mailto:" link (the scheme in any case, anywhere in the link): the recipient line before "?"
// and the subject from a query that begins with "subject=". Nothing is percent-decoded. Control
// characters (CR, LF and the rest) never reach the fields. None when the link holds no "mailto:".
[[nodiscard]] std::optional<TSendFill> MailToLink(const QString &link, const QString &mailFrom);

// Reply: the sender's clean address, "Re: " + the subject; control characters stripped.
[[nodiscard]] TSendFill MailReply(const QString &hdrFrom, const QString &hdrSubject, const QString &mailFrom);

// Save As: ".txt" is appended when the text filter (index 0) was chosen and the name does not end
// in ".txt" (any case).
[[nodiscard]] QString SaveAsFileName(const QString &chosen, int filterIndex);

// The name Save As proposes for a message: its subject as one safe file name (no folder part,
// no control or path characters, no leading dot, at most SaveAsNameMax characters) + ".txt";
// "message.txt" when nothing usable is left.
inline constexpr int SaveAsNameMax = 100;
[[nodiscard]] QString SaveAsProposedName(const QString &subject);

// A web link the shell may open: "http://" or "https://" in any case.
[[nodiscard]] bool IsWebLink(const QString &link);
