/*
 * Checks that RcptNameAdd splits recipient lists at commas and semicolons outside quoted strings,
 * drops empty entries and appends them after recipients already held.
 */
#include "SmtpProt.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

TEST(RcptNameAdd, SplitsListsOutsideQuotesAndAppends)
{
    TSmtpCli cli;
    cli.RcptName = QStringList{u"kept@example.org"_s};
    cli.RcptNameAdd(u"a@example.org; \"Smith, \\\"Bo\\\"; Jr\" <b@example.org>"_s, QString(),
                    u" , c@example.org,,"_s);
    EXPECT_EQ(cli.RcptName, (QStringList{u"kept@example.org"_s, u"a@example.org"_s,
                                         u"\"Smith, \\\"Bo\\\"; Jr\" <b@example.org>"_s, u"c@example.org"_s}));
}
