// The enabled-command table and the display of sample messages in each format.
#include "message/MessageDisplay.h"
#include "NetCharset.h"
#include "window/ReadBodyOpts.h"

#include <QFile>
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

using C = TBodyCmd;

// One row of the expected table: a display state, whether the spam check is ticked, and the exact
// set of commands enabled; any command not listed is expected to be disabled.
struct OptsCase {
    TDispState state;
    bool spamTicked;
    std::vector<TBodyCmd> enabled;
};

// Commands expected with no mailbox open, whatever the spam tick.
const std::vector<TBodyCmd> kNoneCmds = {C::mmMailboxOpen, C::mmOpenArchive, C::doOpen, C::mmPrefs,
                                         C::mmServersEdit, C::mmServersNew, C::ServList,
                                         C::mmSelectHeaders, C::doExit, C::mmExit};
// Shared by the live and the archive header lists; the live list adds mmDownloadHeadersAgain and a
// ticked spam check adds mmRecheckforSpam, so a ticked live list has 9 + 2 = 11 commands.
const std::vector<TBodyCmd> kHeaderCmds = {C::mmMailboxClose, C::doExit, C::mmExit, C::mmHeaderBody,
                                           C::mmRelayMessage, C::mmHdrDelSel, C::mmHdrDelClr,
                                           C::mmHdrDelAll, C::mmHdrClrAll};
// Shared by the live and the archive body views; the spam tick adds nothing here.
const std::vector<TBodyCmd> kBodyCmds = {C::mmMailboxClose, C::doExit, C::mmExit, C::mmRelayMessage,
                                         C::mmMailReply, C::mmBodyClose, C::mmAttachments,
                                         C::mmPrint, C::mmSaveAs};

// Takes the vector by value so the shared constant lists above stay unchanged; the extras are
// appended to the copy, which is returned.
std::vector<TBodyCmd> plus(std::vector<TBodyCmd> v, std::initializer_list<TBodyCmd> more)
{
    v.insert(v.end(), more);
    return v;
}

// The tick is varied in states where it has no effect (DStateNone ticked still expects kNoneCmds)
// so that a tick leaking into those states fails; only the two header-list states have a row for
// each tick value.
const OptsCase kOpts[] = {
    {DStateNone, true, kNoneCmds},
    {DStateDial, false, {C::mmMailboxClose}},
    {DStateOpening, false, {C::mmMailboxClose}},
    {DStateOpen, false, {C::mmMailboxClose}},
    {DStateGetHeaders, true, {C::mmMailboxClose}},
    {DStateShowHeaders, false, plus(kHeaderCmds, {C::mmDownloadHeadersAgain})},
    {DStateShowHeaders, true, plus(kHeaderCmds, {C::mmDownloadHeadersAgain, C::mmRecheckforSpam})},
    {DStateGetBody, true, {C::mmMailboxClose}},
    {DStateShowBody, true, kBodyCmds},
    {DStateClosing, false, {C::mmMailboxClose}},
    {DStateShowArchHdrs, false, kHeaderCmds},
    {DStateShowArchHdrs, true, plus(kHeaderCmds, {C::mmRecheckforSpam})},
    {DStateShowArchBody, false, kBodyCmds},
};

// On a failed open a non-fatal failure is recorded and the case goes on with whatever readAll
// yields, so its own checks report the mismatch too.
QByteArray sample(const char *name)
{
    QFile f(QStringLiteral(TV_SOURCE_DIR "/tests/data/display/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing sample " << name;
    return f.readAll();
}

// Collects the display's log lines into two lists, split by the flag passed with each line.
struct Logged {
    QStringList timed, debug;
    DisplayLogFn fn()
    {
        // The lambda captures `this`, so each Logged must outlive the display holding this
        // function; every test declares it before the display in the same scope.
        return [this](const QString &t, bool withTime) { (withTime ? timed : debug) << t; };
    }
};

} // namespace

TEST(ReadBodyOpts, TableOfStates)
{
    for (const OptsCase &c : kOpts) {
        SCOPED_TRACE(LitDState(c.state).toStdString() + (c.spamTicked ? " spam" : ""));
        const TReadBodyOpts got = ReadBodyOptsFor(c.state, c.spamTicked);
        // Every command index from 0 to BodyCmdCount - 1 is checked, so an extra enabled command
        // fails as surely as a missing one.
        for (int i = 0; i < BodyCmdCount; ++i) {
            const bool want = std::find(c.enabled.begin(), c.enabled.end(), TBodyCmd(i)) != c.enabled.end();
            EXPECT_EQ(got.Enabled(TBodyCmd(i)), want) << "command " << i;
        }
    }
}

// One display case: a sample file, the format and part asked for (-1 lets the display choose), and
// the kind, part count and part name expected back.
struct DispCase {
    const char *name;
    const char *file;
    TShowFormat format;
    int part;
    TDispKind kind;
    QString text;        // the shown text must contain this (empty: no check)
    int parts;
    QString partName;    // image or application name
};

// Raw and Simple views expect a part count of 0 while Decoded counts the parts; part numbers 7 and
// -5 both fall back to the automatic choice, and the application part keeps its unaltered name
// "../../report.pdf" in the result.
const DispCase kDisp[] = {
    {"utf-8 upper-case charset, decoded", "utf8-plain.eml", TShowFormat::Decoded, -1,
     TDispKind::PlainText, u"Café ✓\r\nsecond line"_s, 1, {}},
    {"utf-8 upper-case charset, raw", "utf8-plain.eml", TShowFormat::Raw, -1, TDispKind::PlainText,
     u"Subject: =?utf-8?q?caf=C3=A9?=\r\n"_s + u"Date"_s, 0, {}},
    {"koi8-r converted by its code page, raw", "koi8-plain.eml", TShowFormat::Raw, -1,
     TDispKind::PlainText, u"\r\n\r\nПривет"_s, 0, {}},
    {"koi8-r converted, simple", "koi8-plain.eml", TShowFormat::Simple, -1, TDispKind::PlainText,
     u"Привет"_s, 0, {}},
    {"koi8-r converted, decoded", "koi8-plain.eml", TShowFormat::Decoded, -1, TDispKind::PlainText,
     u"Привет"_s, 1, {}},
    {"html only, decoded shows source", "html-only.eml", TShowFormat::Decoded, -1,
     TDispKind::PlainText, u"<p>Café <b>sale</b></p>"_s, 1, {}},
    {"html only, html format", "html-only.eml", TShowFormat::Html, -1, TDispKind::HtmlPart,
     u"<p>Café"_s, 1, {}},
    {"html only, no format checked is not HTML", "html-only.eml", TShowFormat::None, -1,
     TDispKind::PlainText, u"<b>sale</b>"_s, 1, {}},
    {"octet-stream re-typed by extension", "octet-pdf.eml", TShowFormat::Decoded, 1,
     TDispKind::Application, {}, 2, u"../../report.pdf"_s},
    {"automatic choice ignores attachments", "octet-pdf.eml", TShowFormat::Decoded, -1,
     TDispKind::PlainText, u"See the report."_s, 2, {}},
    {"illegal part number falls back", "octet-pdf.eml", TShowFormat::Decoded, 7,
     TDispKind::PlainText, u"See the report."_s, 2, {}},
    {"negative part number falls back", "octet-pdf.eml", TShowFormat::Decoded, -5,
     TDispKind::PlainText, u"See the report."_s, 2, {}},
    {"nameless part gets the fallback name and the type's extension", "nameless.eml",
     TShowFormat::Decoded, 1, TDispKind::Application, {}, 2, u"dispinfo.pdf"_s},
    {"embedded message", "embedded.eml", TShowFormat::Decoded, 1, TDispKind::Embedded, {}, 2, {}},
    {"richtext is plain text", "richtext.eml", TShowFormat::Decoded, -1, TDispKind::PlainText,
     u"<bold>Now</bold> is the time"_s, 1, {}},
    {"image part; the blank part is not counted", "blank-and-image.eml", TShowFormat::Decoded, 0,
     TDispKind::Image, {}, 1, u"dot.gif"_s},
};

TEST(MessageDisplay, SampleMessagesInEachFormat)
{
    for (const DispCase &c : kDisp) {
        SCOPED_TRACE(c.name);
        // A fresh decoder, log and display for every case, so no state carries from one sample to
        // the next.
        TMimeDecodeEx mime;
        Logged log;
        TMessageDisplay disp(mime, log.fn());
        // The last argument turns on the per-part debug lines, as the logging test below shows by
        // passing false.
        const TDisplayResult r = disp.Build(sample(c.file), c.format, c.part, true);
        EXPECT_EQ(r.Kind, c.kind);
        EXPECT_TRUE(r.Text.contains(c.text)) << r.Text.toStdString();
        EXPECT_EQ(r.Parts, c.parts);
        // No replacement character U+FFFD may appear: each sample's charset must decode without
        // loss.
        EXPECT_FALSE(r.Text.contains(QChar(0xFFFD))) << r.Text.toStdString();
        if (!c.partName.isEmpty()) {
            EXPECT_EQ(r.PartName, c.partName);
        }
        // The title is shown for every format except Raw.
        EXPECT_EQ(r.ShowTitle, c.format != TShowFormat::Raw);
    }
}

TEST(MessageDisplay, LogsTheChoiceAndTheRetyping)
{
    TMimeDecodeEx mime;
    Logged log;
    TMessageDisplay disp(mime, log.fn());
    const TDisplayResult r = disp.Build(sample("octet-pdf.eml"), TShowFormat::Decoded, 1, true);
    EXPECT_EQ(r.PartType, u"application/pdf"_s);
    // The caption is built from the part count, here 2.
    EXPECT_EQ(r.PartsCaption, u"2 Parts"_s);
    EXPECT_TRUE(r.PartBytes.startsWith("%PDF-1.4"));
    // The retyping is logged with the part's name as it came in the message, path included.
    EXPECT_TRUE(log.debug.contains(u"octet-stream changed to application/pdf for: ../../report.pdf"_s))
        << log.debug.join(u'|').toStdString();
    // In the located-parts line -1 means no part of that kind; the pdf is part 1, the only
    // application part.
    EXPECT_TRUE(log.debug.contains(u"Attachments Located: html -1, plain -1, rich -1, image -1, apps 1, mess -1"_s));
    // With diagnostics on there is one "Part " line per part, 2 for this sample.
    EXPECT_EQ(log.debug.filter(u"Part "_s).size(), 2);

    // Assigning a fresh Logged clears both lists while keeping the same object, so the lambda
    // captured by disp still writes into it.
    log = {};
    (void)disp.Build(sample("octet-pdf.eml"), TShowFormat::Decoded, 9, false);
    // The out-of-range part is reported on the timed log, not the debug one.
    EXPECT_TRUE(log.timed.contains(u"Illegal Part Number 9"_s));
    EXPECT_TRUE(log.debug.filter(u"Part 0"_s).isEmpty()) << "part lines only with diagnostics on";
}

TEST(MessageDisplay, NoPartsShowsTheRawMessage)
{
    TMimeDecodeEx mime;
    Logged log;
    TMessageDisplay disp(mime, log.fn());
    // An empty message: decoding finds no parts.
    const TDisplayResult r = disp.Build({}, TShowFormat::Decoded, -1, false);
    EXPECT_EQ(r.Kind, TDispKind::PlainText);
    EXPECT_EQ(r.Parts, 0);
    EXPECT_TRUE(r.PartsCaption.isEmpty());
    // The raw fallback is logged with its line count, 0 here, and no parts caption is set.
    EXPECT_TRUE(log.timed.contains(u"MIME Decoding Failed, Showing Raw, Lines 0"_s)) << log.timed.join(u'|').toStdString();
}

TEST(MessageDisplay, EmbeddedTitleComesFromItsOwnHeaders)
{
    TMimeDecodeEx mime;
    // Built with an empty log function; this test reads only the results.
    TMessageDisplay disp(mime, {});
    const TDisplayResult outer = disp.Build(sample("embedded.eml"), TShowFormat::Decoded, 1, false);
    ASSERT_EQ(outer.Kind, TDispKind::Embedded);
    // The embedded part's bytes go back through the same display as a whole message of their own.
    const TDisplayResult inner = disp.Build(outer.PartBytes, TShowFormat::Decoded, -1, false);
    EXPECT_TRUE(inner.Text.contains(u"Inner text."_s));
    // The title follows the most recent Build, so it now carries the inner message's headers, not
    // the outer ones.
    const TDispTitle t = disp.DecodedTitle();
    EXPECT_TRUE(t.From.startsWith(u"From:    inner@example.test    To:    ann@example.test"_s))
        << t.From.toStdString();
    EXPECT_TRUE(t.Date.contains(u"Subject:    inner one    Encoding: utf-8"_s)) << t.Date.toStdString();
}

// The raw view reads undeclared header bytes as windows-1252 when they are not UTF-8, and the
// body in its own charset.
TEST(MessageDisplay, RawViewReadsUndeclaredHeaderBytes)
{
    TMimeDecodeEx mime;
    TMessageDisplay disp(mime, {});
    // The header byte \xe9 alone is not valid UTF-8, so it is read as windows-1252 é; the body
    // bytes c3 a9 are UTF-8 é as its charset says.
    const QByteArray msg = "From: Andr\xe9 <a@example.org>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                           "caf\xc3\xa9\r\n"_ba;
    const TDisplayResult raw = disp.Build(msg, TShowFormat::Raw, -1, false);
    EXPECT_EQ(raw.Text, u"From: André <a@example.org>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\ncafé\r\n"_s);
    const TDisplayResult simple = disp.Build(msg, TShowFormat::Simple, -1, false);
    // Simple drops the header lines but keeps the line break of the blank line that ended them.
    EXPECT_EQ(simple.Text, u"\r\ncafé\r\n"_s);
    // The decoded title reads the undeclared header byte the same way as the raw view.
    EXPECT_TRUE(disp.DecodedTitle().From.startsWith(u"From:    André <a@example.org>"_s));
}

// A digest's messages have no Content-Type of their own: they are message parts, and with no
// text part the first one is shown as the text.
TEST(MessageDisplay, DigestShowsItsFirstMessage)
{
    QFile f(QStringLiteral(TV_SOURCE_DIR "/tests/data/mime/digest.eml"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    TMimeDecodeEx mime;
    TMessageDisplay disp(mime, {});
    const TDisplayResult r = disp.Build(f.readAll(), TShowFormat::Decoded, -1, false);
    EXPECT_EQ(r.Kind, TDispKind::PlainText);
    EXPECT_EQ(r.Parts, 2);
    // With no text part, part 0, the first message of the digest, is the one shown.
    EXPECT_EQ(r.ShownPart, 0);
    EXPECT_TRUE(r.Text.contains(u"First message."_s)) << r.Text.toStdString();
}

TEST(MessageDisplay, SimpleCutAndCodePages)
{
    // Each cut: the input bytes and what is left after slicing at HeaderBlockEnd.
    struct Cut { const char *name; QByteArray in, out; };
    const Cut cuts[] = {
        {"header block goes", "A: 1\r\nB: 2\r\n\r\nbody\r\n"_ba, "\r\nbody\r\n"_ba},
        {"first line empty keeps all", "\r\nA: 1\r\n"_ba, "\r\nA: 1\r\n"_ba},
        {"bare LF lines", "A: 1\n\nbody\n"_ba, "\nbody\n"_ba},
        {"no empty line", "A: 1\r\nB: 2"_ba, ""_ba},
    };
    for (const Cut &c : cuts) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.in.sliced(HeaderBlockEnd(c.in)), c.out);
    }
    // Charset names are matched ignoring case and surrounding blanks; an unknown name gives back
    // the second argument as the fallback code page.
    EXPECT_EQ(TextCodePage("UTF-8", 0), CP_UTF8);
    EXPECT_EQ(TextCodePage(" Utf-8 ", 1252), CP_UTF8);
    EXPECT_EQ(TextCodePage("iso-8859-1", 0), 28591u);
    EXPECT_EQ(TextCodePage("x-unknown", 1251), 1251u);
    // us-ascii maps to the system code page rather than to a fixed number.
    EXPECT_EQ(TextCodePage("us-ascii", 0), NetSystemCodePage());
    // A leading UTF-8 byte-order mark is dropped from the displayed text.
    EXPECT_EQ(DisplayText("\xEF\xBB\xBFhi"_ba, CP_UTF8), u"hi"_s);
}
