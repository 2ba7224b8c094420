/*
 * Tests ParseEmail, which splits one recipient text into an address, returned, and a display name,
 * written to an out parameter. A table covers double and single quoted names, angle brackets
 * closed or not, bare addresses, a single word and blank input. Each row is run once and checks
 * both outputs.
 */
#include "ParseEmail.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The name is only a trace label; address and display hold what ParseEmail must return and write
// back.
struct ParseCase {
    const char *name;
    QString in, address, display;
};

const ParseCase kParse[] = {
    {"quoted name, bracketed address", u"\"Ann Smith\" <ann@example.org>"_s, u"ann@example.org"_s, u"Ann Smith"_s},
    {"single quotes", u"  'Bob, Jr' <bob@example.org>"_s, u"bob@example.org"_s, u"Bob, Jr"_s},
    {"quoted name, bare address", u"\"Ann\"  ann@example.org "_s, u"ann@example.org"_s, u"Ann"_s},
    {"quoted, no bracket after it", u"\"a<b\" ann@example.org"_s, u""_s, u"a<b"_s},
    {"bracket without name", u"<ann@example.org>"_s, u"ann@example.org"_s, u""_s},
    {"name and bracket", u"Ann Smith <ann@example.org>"_s, u"ann@example.org"_s, u"Ann Smith"_s},
    {"unclosed bracket", u"Ann <ann@example.org"_s, u"ann@example.org"_s, u"Ann"_s},
    {"bare address", u"ann@example.org"_s, u"ann@example.org"_s, u""_s},
    {"two words", u"Ann ann@example.org"_s, u"ann@example.org"_s, u"Ann"_s},
    {"single word", u"postmaster"_s, u""_s, u"postmaster"_s},
    {"blanks only", u"   "_s, u""_s, u""_s},
    {"empty", u""_s, u""_s, u""_s},
};

} // namespace

TEST(ParseEmail, Table)
{
    for (const ParseCase &c : kParse) {
        SCOPED_TRACE(c.name);
        // The out parameter starts filled, so the empty-display rows prove ParseEmail clears it
        // instead of leaving it as it was.
        QString display = u"stale"_s;
        EXPECT_EQ(ParseEmail(c.in, display), c.address);
        EXPECT_EQ(display, c.display);
    }
}
