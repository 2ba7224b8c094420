/*
 * Tests the mailbox and preferences password codecs through one table, so both must agree. Every
 * password must round-trip, and long ones switch to a token form that starts with "$$". The
 * mailbox form is base64-decoded to check its layout: a two-character count followed by scrambled
 * bytes. Damaged values must decode to an empty password. The last test covers PasswordFieldFor,
 * which decides whether the field is enabled, what its label says and whether its stored text is
 * cleared.
 */
#include "settings/MailboxSettings.h"
#include "settings/StoredPassword.h"
#include "zepsubs4.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Each Codec holds a name and a pair of function pointers, so every test can run the same checks
// over kCodecs.
struct Codec {
    const char *name;
    QString (*encode)(const QString &);
    StoredPassword (*decode)(const QString &);
};
const Codec kCodecs[] = {
    {"mailbox", EncodeServPassword, DecodeServPassword},
    {"preferences", EncodePrefPassword, DecodePrefPassword},
};

} // namespace

TEST(StoredPassword, RoundTripsEveryLengthAndScript)
{
    // The token form starts at 90 UTF-8 bytes, not 90 characters. So 30 'ж' (60 bytes) stay in the
    // ordinary form, while 45 'ж' (90 bytes) switch to the token form, just as 90 'y' do and 89
    // 'x' do not.
    const struct {
        const char *name;
        QString password;
        bool tokenForm;
    } rows[] = {
        {"empty", u""_s, false},
        {"short", u"s3cret, \"quoted\"; semi"_s, false},
        {"89 bytes", QString(89, u'x'), false},
        {"90 bytes", QString(90, u'y'), true},
        {"refresh token of 300", QString(300, u'z'), true},
        {"Cyrillic, 60 bytes", QString(30, u'ж'), false},
        {"Cyrillic, 90 bytes in 45 characters", QString(45, u'ж'), true},
        {"CJK and an emoji", u"密码🔑pässwörd"_s, false},
    };
    for (const Codec &c : kCodecs) {
        for (const auto &r : rows) {
            SCOPED_TRACE(std::string(c.name) + ": " + r.name);
            const QString stored = c.encode(r.password);
            EXPECT_FALSE(stored.isEmpty());   // a password is never stored empty
            // The "$$" prefix is the only sign of the token form that the test checks on the
            // stored text.
            EXPECT_EQ(stored.startsWith(u"$$"_s), r.tokenForm);
            const StoredPassword back = c.decode(stored);
            EXPECT_EQ(back.Text, r.password);
            EXPECT_EQ(back.StoredAsToken, r.tokenForm);
        }
    }
}

TEST(StoredPassword, MailboxFormIsCountAndScrambledBytes)
{
    const QString pw = u"abcdefghijklmnopqrst"_s;
    const QByteArray raw = ZepBase64decode(EncodeServPassword(pw));
    // For 20 characters the decoded value is 22 bytes: the count "20" as two ASCII digits, then 20
    // bytes that must differ from the plain UTF-8.
    ASSERT_EQ(raw.size(), 22);
    EXPECT_EQ(raw.first(2), "20"_ba);
    EXPECT_NE(raw.sliced(2), pw.toUtf8());
    // An empty password is stored as the count "00" with no bytes after it, so it is never stored
    // empty.
    EXPECT_EQ(EncodeServPassword({}), ZepBase64encode("00"));
    // In the token form the bytes are base64-encoded after the "$$" without being scrambled.
    EXPECT_EQ(EncodeServPassword(QString(95, u'r')), u"$$"_s + ZepBase64encode(QByteArray(95, 'r')));

    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    // Scrambling with key 4711 and unscrambling must give back every one of the 256 byte values,
    // including zero and the high bytes.
    EXPECT_EQ(mailpop3::strDecrypt(mailpop3::strEncrypt(all, 4711), 4711), all);
}

TEST(StoredPassword, LatinOneValuesOfOlderFilesStillRead)
{
    // The count "06" matches the six Latin-1 bytes. The test expects them to be read as Latin-1
    // text and not dropped as bad UTF-8.
    const QByteArray latin1 = "M\xfcller"_ba;
    const QString stored = ZepBase64encode("06"_ba + mailpop3::strEncrypt(latin1, mailpop3::kServPassKey));
    EXPECT_EQ(DecodeServPassword(stored).Text, u"Müller"_s);
}

TEST(StoredPassword, ValuesThatDoNotUnscrambleGiveAnEmptyPassword)
{
    const QString twenty = EncodeServPassword(u"abcdefghijklmnopqrst"_s);
    // wrongCount claims 21 bytes where only 20 follow, and zeroCount claims none while "abc"
    // follows. Together with a truncated value and "$$" values with a bad or empty payload, each
    // must give an empty password for both codecs.
    const QString wrongCount = ZepBase64encode("21"_ba + ZepBase64decode(twenty).sliced(2));
    const QString zeroCount = ZepBase64encode("00abc"_ba);
    const QString garbage[] = {u"not base64!"_s, u"MDA="_s, wrongCount, zeroCount,
                               twenty.chopped(1), u"$$***"_s, u"$$"_s};
    for (const Codec &c : kCodecs)
        for (const QString &g : garbage)
            EXPECT_EQ(c.decode(g).Text, QString()) << c.name << ": " << g.toStdString();
}

TEST(StoredPassword, OnlyRefreshTokensLeaveThePasswordField)
{
    const QString forty(40, u'p'), thirtyTwo(32, u'p'), hundred(100, u't');
    const struct {
        const char *name;
        bool oauthNow, oauthBefore;
        StoredPassword field;
        bool enabled, clear;
    } rows[] = {
        {"long ordinary password kept", false, false, {forty, false}, true, false},
        {"token from the $$ form cleared", false, false, {hundred, true}, true, true},
        {"wide password in the $$ form kept", false, false, {QString(40, u'\u65e5'), true}, true, false},
        {"method just left OAuth2", false, true, {forty, false}, true, true},
        {"32 characters are no token", false, true, {thirtyTwo, false}, true, false},
        {"OAuth2 keeps its token", true, false, {hundred, true}, false, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const PasswordFieldState s = PasswordFieldFor(r.oauthNow, r.oauthBefore, r.field);
        EXPECT_EQ(s.Enabled, r.enabled);
        EXPECT_EQ(s.Label, r.enabled ? u"Password"_s : u"OAuth Token"_s);
        EXPECT_EQ(s.ClearText, r.clear);
    }
}
