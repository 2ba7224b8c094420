/*
 * Checks the address and exception helpers. CleanEmailAddr turns a raw address, with an optional
 * name in parentheses or before "<", into a quoted name followed by the address in angle brackets.
 * ReverseEmail reverses the parts around "." and "@". FormatIpAddr and FormatIpAddrPort put
 * brackets around IPv6 addresses, and GetExceptMess and FreeAndNilEx deal with exceptions and
 * owned objects. Each test is a table or a short run of expectations, and no test shares state
 * with another.
 */
#include "zepsubs1.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

TEST(Address, CleanEmailAddrQuotesNamesSafely)
{
    // Each row's name is streamed into the failure message, so a broken case is named in the
    // output and not just shown by its position.
    const struct { const char *name; QString in, out; } rows[] = {
        {"name in parentheses", u"ann@example.org (Ann Smith)"_s,
         u"\"Ann Smith\" <ann@example.org>"_s},
        {"parentheses without @", u"ann (Ann)"_s, u"\"Ann\" <ann>"_s},
        {"bare address", u" ann@example.org "_s, u"<ann@example.org>"_s},
        {"( before @ is no name", u"(x)ann@example.org"_s, u"<(x)ann@example.org>"_s},
        {"name before <", u"Ann Smith <ann@example.org>"_s,
         u"\"Ann Smith\" <ann@example.org>"_s},
        {"already quoted", u"\"Ann\" <ann@example.org>"_s, u"\"Ann\" <ann@example.org>"_s},
        {"< first", u"<ann@example.org>"_s, u"<ann@example.org>"_s},
        {"< second", u"x<ann@example.org>"_s, u"x<ann@example.org>"_s},
        // Inner quotes and backslashes are escaped so the name cannot end its quoted string.
        {"quote in name", u"Ann \"The Boss\" Smith <ann@example.org>"_s,
         u"\"Ann \\\"The Boss\\\" Smith\" <ann@example.org>"_s},
        {"quote in comment", u"ann@example.org (a\"b\\c)"_s,
         u"\"a\\\"b\\\\c\" <ann@example.org>"_s},
        // A line break would end the header and start another one.
        {"CR LF dropped", u"Ann\r\nBcc: eve@evil.test <ann@example.org>"_s,
         u"\"AnnBcc: eve@evil.test\" <ann@example.org>"_s},
        {"controls dropped", u"ann@example.org\x01\x7f"_s, u"<ann@example.org>"_s},
    };
    for (const auto &r : rows)
        EXPECT_EQ(CleanEmailAddr(r.in), r.out) << r.name;
    // A 150-character name is expected to come back cut to 99 characters inside the quotes, while
    // the address is kept whole.
    const QString longName = QString(150, u'n');
    EXPECT_EQ(CleanEmailAddr(u"a@b ("_s + longName + u')'), u'"' + QString(99, u'n') + u"\" <a@b>"_s);
}

TEST(Address, ReverseEmailKeepsLengthAndSeparators)
{
    const struct { QString in, out; } rows[] = {
        {u""_s, u""_s},
        {u"a.b"_s, u"b.a"_s},
        {u"ann@mail.example.org"_s, u"org.example.mail@ann"_s},
        {u".a"_s, u".a"_s},
        {u".a.b"_s, u"b..a"_s},
        {u"a..b"_s, u"b..a"_s},
        {u"a@"_s, u"@a"_s},
        {u"plain"_s, u"plain"_s},
    };
    // Every row also has its length checked, so a result that drops or adds a separator fails even
    // where its text looks close.
    for (const auto &r : rows) {
        EXPECT_EQ(ReverseEmail(r.in), r.out) << r.in.toStdString();
        EXPECT_EQ(ReverseEmail(r.in).size(), r.in.size());
    }
}

// The expectations bracket a bare colon form such as "::1" only once, and leave dotted IPv4 text,
// an IPv4-mapped form and host names as given.
TEST(Address, IpAddressTexts)
{
    EXPECT_EQ(FormatIpAddr(u"::1"_s), u"[::1]"_s);
    EXPECT_EQ(FormatIpAddr(u"[::1]"_s), u"[::1]"_s);
    EXPECT_EQ(FormatIpAddr(u"192.0.2.1"_s), u"192.0.2.1"_s);
    EXPECT_EQ(FormatIpAddr(u"::ffff:192.0.2.1"_s), u"::ffff:192.0.2.1"_s);
    EXPECT_EQ(FormatIpAddr(u"host"_s), u"host"_s);
    // The port follows the bracketed or plain host after a single colon.
    EXPECT_EQ(FormatIpAddrPort(u"fe80::1"_s, u"995"_s), u"[fe80::1]:995"_s);
    EXPECT_EQ(FormatIpAddrPort(u"pop.example.org"_s, u"110"_s), u"pop.example.org:110"_s);
}

TEST(Address, ExceptionMessagesAndFreeing)
{
    // The message is padded with a blank and CR LF so the expected text shows both ends are
    // trimmed.
    const std::runtime_error err(" Connection lost\r\n");
    EXPECT_EQ(GetExceptMess(&err), u"Connection lost"_s);
    // A null exception pointer gives empty text rather than a crash.
    EXPECT_EQ(GetExceptMess(static_cast<const std::exception *>(nullptr)), u""_s);
    EXPECT_EQ(GetExceptMess(std::make_exception_ptr(err)), u"Connection lost"_s);
    // An exception_ptr that holds something other than a std::exception, here an int, gives empty
    // text, as does an empty exception_ptr.
    EXPECT_EQ(GetExceptMess(std::make_exception_ptr(42)), u""_s);
    EXPECT_EQ(GetExceptMess(std::exception_ptr()), u""_s);

    // The owner is already cleared while the object is destroyed.
    struct Probe {
        std::unique_ptr<Probe> *owner = nullptr;
        bool *ownerWasClear = nullptr;
        // The destructor reads through owner, so it records whether FreeAndNilEx had already
        // emptied the pointer when the delete ran.
        ~Probe() { *ownerWasClear = !*owner; }
    };
    bool ownerWasClear = false;
    auto p = std::make_unique<Probe>();
    // The object points at its own holder, so its destructor can look at the holder during the
    // free.
    p->owner = &p;
    p->ownerWasClear = &ownerWasClear;
    FreeAndNilEx(p);
    EXPECT_FALSE(p);
    EXPECT_TRUE(ownerWasClear);
}
