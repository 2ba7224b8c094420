// Content types of files and extensions, and the MIME type table.
#include "MimeUtils.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

// Each row pairs a file name with the type FilenameToContentType must return. The extension match
// ignores case ("JPEG", "Htm"). A name with no extension, a dotted directory over an
// extension-less file, or an extension this function does not list (".pdf") all fall back to
// application/octet-stream.
TEST(MimeUtils, FilenameToContentType)
{
    const struct { const char16_t *name, *type; } cases[] = {
        {u"photo.JPEG", u"image/jpeg"}, {u"a.jpg", u"image/jpeg"}, {u"page.Htm", u"text/html"},
        {u"x.html", u"text/html"},      {u"i.gif", u"image/gif"},  {u"b.bmp", u"image/bmp"},
        {u"notes.txt", u"text/plain"},  {u"README", u"application/octet-stream"},
        {u"doc.pdf", u"application/octet-stream"}, {u"dir.d/noext", u"application/octet-stream"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FilenameToContentType(QString::fromUtf16(c.name)), QString::fromUtf16(c.type))
            << QString::fromUtf16(c.name).toStdString();
}

// ContentTypeGetExtn matches the type name without regard to case and answers with the leading
// dot. It overwrites its class-id out-parameter, so the "stale" value comes back empty. It gives
// an empty string both for octet-stream and for a type it does not know.
TEST(MimeUtils, SystemDatabaseLookups)
{
    EXPECT_EQ(ContentTypeFromExtn(u"pdf"_s), QString());   // no dot: not looked up
    EXPECT_EQ(ContentTypeFromExtn(u".PDF"_s), u"application/pdf"_s);
    EXPECT_EQ(ContentTypeFromExtn(u".ics"_s), u"text/calendar"_s);
    EXPECT_EQ(ContentTypeFromExtn(u".no-such-extension-here"_s), QString());
    QString clsid = u"stale"_s;
    EXPECT_EQ(ContentTypeGetExtn(u"Text/Calendar"_s, clsid), u".ics"_s);
    EXPECT_TRUE(clsid.isEmpty());
    EXPECT_EQ(ContentTypeGetExtn(u"image/jpeg"_s, clsid), u".jpg"_s);
    EXPECT_EQ(ContentTypeGetExtn(u"application/pdf"_s, clsid), u".pdf"_s);
    EXPECT_EQ(ContentTypeGetExtn(u"Application/Octet-Stream"_s, clsid), QString());
    EXPECT_EQ(ContentTypeGetExtn(u"x-nothing/at-all"_s, clsid), QString());
}

TEST(MimeTypesList, TableRules)
{
    TMimeTypesList list;
    // A fresh list starts with 28 built-in default lines, so changing that table changes this
    // count.
    EXPECT_EQ(list.DefaultTypes().size(), 28);
    EXPECT_FALSE(list.AddContentType(u"txt"_s, u"text/plain"_s, false));   // no dot
    EXPECT_FALSE(list.AddContentType(u".txt"_s, u"textplain"_s, false));    // no slash

    // A default list that maps ".htm" elsewhere keeps it when the built-in lines are merged in.
    list.SetDefaultTypes({u".HTM=text/x-custom"_s, u".abc=application/x-abc"_s, u"=bad"_s});
    // With on-demand loading off, lookups stay inside the merged list. So ".zzz" gets the unknown
    // type straight away instead of loading the system table. TypeFromFile takes the extension
    // from a full path whatever its case: "Page.HTML" resolves through the built-in ".html" line.
    list.SetLoadOSonDemand(false);
    EXPECT_EQ(list.TypeFromExtn(u".htm"_s), u"text/x-custom"_s);
    EXPECT_EQ(list.TypeFromFile(u"/tmp/Page.HTML"_s), u"text/html"_s);
    EXPECT_EQ(list.TypeFromExtn(u".abc"_s), u"application/x-abc"_s);
    EXPECT_EQ(list.TypeFromExtn(u".zzz"_s), u"application/octet-stream"_s);
    // The custom line was given as ".HTM" but the reverse lookup answers ".htm", so extensions are
    // kept in lower case.
    EXPECT_EQ(list.TypeGetExtn(u"text/x-custom"_s), u".htm"_s);
    EXPECT_EQ(list.TypeGetExtn(u"image/jpeg"_s), u".jpg"_s);    // every type keeps its first extension

    // Without IgnoreDup an extension follows the last type given for it.
    EXPECT_TRUE(list.AddContentType(u".abc"_s, u"text/abc"_s, false));
    EXPECT_EQ(list.TypeFromExtn(u".abc"_s), u"text/abc"_s);
    // With IgnoreDup set, a second type for an extension already present is refused with false,
    // and the earlier mapping stays.
    EXPECT_FALSE(list.AddContentType(u".abc"_s, u"text/plain"_s, true));
    EXPECT_EQ(list.TypeFromExtn(u".abc"_s), u"text/abc"_s);
}

// SetUnknownType sets the answer for an extension that even the system table lacks. A count above
// 100 afterwards shows the small default list was replaced, not extended.
TEST(MimeTypesList, UnknownExtensionLoadsTheSystemTableOnce)
{
    TMimeTypesList list;
    list.SetUnknownType(u"x/unknown"_s);
    EXPECT_EQ(list.TypeFromExtn(u".no-such-extension-here"_s), u"x/unknown"_s);
    EXPECT_FALSE(list.LoadOSonDemand());   // the system table replaced the list, once
    EXPECT_GT(list.CountExtn(), 100);
    EXPECT_EQ(list.TypeFromExtn(u".ics"_s), u"text/calendar"_s);
    EXPECT_EQ(list.TypeFromExtn(u".pdf"_s), u"application/pdf"_s);
}

TEST(MimeTypesList, Files)
{
    QTemporaryDir tmp;
    const QString mimeTypes = tmp.filePath(u"mime.types"_s);
    {
        QFile f(mimeTypes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("# comment\napplication/x-foo\tfoo  fo2\ntext/x-bar bar # trailing comment\n\n");
    }
    TMimeTypesList list;
    // A line whose first character is "#" is a comment. The ".bar" check below shows that a line
    // with a trailing "#" comment is dropped whole, not trimmed. Tabs and runs of spaces both
    // separate the type from its extensions.
    ASSERT_TRUE(list.LoadMimeFile(mimeTypes));
    EXPECT_EQ(list.TypeFromExtn(u".fo2"_s), u"application/x-foo"_s);
    EXPECT_EQ(list.TypeFromExtn(u".bar"_s), u"application/octet-stream"_s);   // lines with "#" are skipped
    EXPECT_EQ(list.TypeFromExtn(u".gif"_s), u"image/gif"_s);                 // built-in lines merged in
    EXPECT_FALSE(TMimeTypesList().LoadMimeFile(tmp.filePath(u"missing"_s)));

    const QString saved = tmp.filePath(u"types.txt"_s);
    // SaveToFile refuses any target that already exists. So the second call fails, and further
    // down a file holding other text keeps its bytes.
    ASSERT_TRUE(list.SaveToFile(saved));
    EXPECT_FALSE(list.SaveToFile(saved));   // never overwritten
    TMimeTypesList back;
    // Loading the saved file back through the key-file source must give the same list from
    // GetContentTypes, so saving and loading round-trip the table.
    back.SetMimeTypeSrc(TMimeTypeSrc::MTypeKeyFile);
    back.SetMimeTypesFile(saved);
    back.SetLoadOSonDemand(false);
    EXPECT_EQ(back.TypeFromExtn(u".foo"_s), u"application/x-foo"_s);
    QStringList a, b;
    list.GetContentTypes(a);
    back.GetContentTypes(b);
    EXPECT_EQ(a, b);

    const QString existing = tmp.filePath(u"keep.txt"_s);
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    EXPECT_FALSE(list.SaveToFile(existing));
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "keep me");
}
