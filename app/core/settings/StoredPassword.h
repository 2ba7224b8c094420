// StoredPassword: the two stored forms of passwords and refresh tokens in the settings.
#pragma once

#include <QByteArray>
#include <QString>

// The main window unit's unsalted scrambler, used for mailbox passwords. It works on bytes: a
// password goes through it as UTF-8, so no character loses its high bits.
namespace mailpop3 {

// The mailbox-password key; changing it makes every stored mailbox password unreadable.
inline constexpr quint16 kServPassKey = 30211;

// Each output byte is the input byte XOR the high byte of a 16-bit running value that starts at
// `key`; the running value then becomes (output byte + value) * M + A, modulo 65536.
[[nodiscard]] QByteArray strEncrypt(QByteArrayView text, quint16 key);
[[nodiscard]] QByteArray strDecrypt(QByteArrayView data, quint16 key);

// Base64 of the byte count as two decimal digits followed by the strEncrypt bytes of the UTF-8
// text. Empty when the text has more than 99 bytes (the count would not fit).
[[nodiscard]] QString strBEncrypt(const QString &text, quint16 key);
// The inverse; empty for anything that is not such a text.
[[nodiscard]] QString strBDecrypt(const QString &text, quint16 key);

} // namespace mailpop3

// A password as read back from the store.
struct StoredPassword {
    QString Text;             // the password, empty when the value does not unscramble
    bool StoredAsToken = false;   // it was stored in the "$$" form of a refresh token
};

// From this many UTF-8 bytes on a password (an OAuth2 refresh token) is stored as "$$" and its
// Base64 text; a shorter one, an empty one included, is scrambled, so a value is never empty.
inline constexpr qsizetype kTokenFormBytes = 90;

// Mailbox passwords ("Pass", "SmtpPass"): the scrambler above with the mailbox key.
[[nodiscard]] QString EncodeServPassword(const QString &password);
[[nodiscard]] StoredPassword DecodeServPassword(const QString &stored);

// The preferences' SMTP password: the salted scrambler of zepsubs4 with the preferences key.
[[nodiscard]] QString EncodePrefPassword(const QString &password);
[[nodiscard]] StoredPassword DecodePrefPassword(const QString &stored);

// The state of a settings dialog's password field for a login method.
struct PasswordFieldState {
    bool Enabled = true;     // false for an OAuth2 method: the field then keeps the refresh token
    QString Label;           // "Password" or "OAuth Token"
    bool ClearText = false;  // the field holds a refresh token that no longer belongs there
};

// `oauthNow`: the chosen method is an OAuth2 one; `oauthBefore`: the method chosen before this
// change was (equal to `oauthNow` when a mailbox or the preferences were just loaded). A text
// longer than 32 characters is taken for a left-over refresh token only when it came from the
// "$$" form with at least kTokenFormBytes characters or the method has just left OAuth2; an
// ordinary long password is kept.
[[nodiscard]] PasswordFieldState PasswordFieldFor(bool oauthNow, bool oauthBefore,
                                                  const StoredPassword &field);
