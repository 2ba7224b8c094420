// The fonts the program is installed with (scripts/deps) draw every script whose charsets the
// non-Latin filter names, so such subjects show as text, not boxes.
#include "NetCharset.h"

#include <QFontDatabase>
#include <QStringList>
#include <gtest/gtest.h>

TEST(ScriptFonts, EveryLanguageOfTheNonLatinFilterHasAFont)
{
    struct Case {
        int codePage;                          // a charset the filter names by its language
        QFontDatabase::WritingSystem script;   // what draws it
    };
    const Case cases[] = {
        {1251, QFontDatabase::Cyrillic},          {1253, QFontDatabase::Greek},
        {1255, QFontDatabase::Hebrew},            {1256, QFontDatabase::Arabic},
        {874, QFontDatabase::Thai},               {932, QFontDatabase::Japanese},
        {949, QFontDatabase::Korean},             {936, QFontDatabase::SimplifiedChinese},
        {950, QFontDatabase::TraditionalChinese}, {1258, QFontDatabase::Vietnamese},
        {1254, QFontDatabase::Latin},             {1257, QFontDatabase::Latin},   // Turkish, Baltic
    };
    for (const Case &c : cases) {
        const QString language = GetCharSetLang(c.codePage);
        SCOPED_TRACE(language.toStdString());
        ASSERT_FALSE(language.isEmpty()) << "code page " << c.codePage << " is no longer non-Latin";
        EXPECT_FALSE(QFontDatabase::families(c.script).isEmpty())
            << "no installed font draws " << QFontDatabase::writingSystemName(c.script).toStdString();
    }
}
