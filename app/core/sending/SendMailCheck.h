// SendMailCheck: the checks of the send dialog before a message is queued, and the rule that
// keeps typed or pasted line breaks out of the headers built from its fields.
#pragma once

#include <QString>
#include <QStringList>

// The texts of the send dialog.
namespace sendtext {
inline constexpr QStringView kCaption = u"Tarvolin - Send Mail";
inline constexpr QStringView kNoAddress = u"Must Specify Mail Address";
inline constexpr QStringView kInvalidAddress = u"Invalid Mail Address";
inline constexpr QStringView kNoMessage = u"Must Specify Mail Message";
inline constexpr QStringView kNoSubject = u"(No Subject)";
inline constexpr QStringView kConfirmAbandon = u"Confirm Abandon Message?";
inline constexpr QStringView kTotal = u"Total: ";
} // namespace sendtext

inline constexpr int kSendFormHelpContext = 4;
inline constexpr int kAddrFormHelpContext = 6;

// The outcome of the check: the To lines as they will be sent (trimmed, blank ones gone), or
// the refusal shown in the status bar.
struct SendCheck {
    QStringList ToLines;
    QString Refusal;   // empty: send
};

// Checks the dialog's To lines and its text (`bodyLines`: the memo's line count).
[[nodiscard]] SendCheck CheckSendMail(const QStringList &toLines, int bodyLines);

// A header value from a dialog field: every line break or other control character becomes a
// blank, so no typed or pasted text can start a header of its own.
[[nodiscard]] QString HeaderFieldValue(const QString &typed);

// The fields of the send dialog as they go to the queue: From and Subject with their defaults
// applied, every value already made safe for a header.
struct SendMailFields {
    QString From;
    QString Subject;
    QStringList ToLines;
    QStringList Body;
    bool CcSender = false;
};

// Applies the defaults of "Send Mail": an empty From becomes `mailboxFrom`, an empty subject
// "(No Subject)".
[[nodiscard]] SendMailFields SendFieldsFor(const QString &from, const QString &subject,
                                           const QStringList &toLines, const QStringList &body,
                                           bool ccSender, const QString &mailboxFrom);
