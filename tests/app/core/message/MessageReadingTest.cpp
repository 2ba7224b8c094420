// Reading a message from the server or an archive, the display passes, saving parts, closing.
#include "store/ArchiveFiles.h"
#include "EventPump.h"
#include "message/MessageReading.h"
#include "ScriptServer.h"

#include <functional>
#include <utility>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

// Reads a display sample; on a failed open a non-fatal failure is recorded and the test goes on
// with whatever readAll yields.
QByteArray sample(const char *name)
{
    QFile f(QStringLiteral(TV_SOURCE_DIR "/tests/data/display/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing sample " << name;
    return f.readAll();
}

// RFC 1939 §3: the multi-line reply, dot-stuffed and ended by a lone ".".
QByteArray multiLine(const QByteArray &message)
{
    // The reply opens with its status line.
    QByteArray out = "+OK\r\n";
    // Splitting on '\n' handles both CRLF and bare LF input: a trailing CR is chopped and every
    // line is written back with CRLF.
    for (QByteArray line : message.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        // Dot-stuffing: a line starting with '.' gets a second dot so the client does not take it
        // as the end of the reply.
        if (line.startsWith('.'))
            line.prepend('.');
        out += line + "\r\n";
    }
    // A message ending in '\n' splits into a last empty piece that would add a blank line;
    // chopping its CRLF undoes that, so "a\r\n" becomes "+OK\r\na\r\n.\r\n".
    if (message.endsWith('\n'))
        out.chop(2);
    return out + ".\r\n";
}

// The main window as the reading logic sees it, recording what was done to it.
class FakeWindow : public IMessageWindow {
public:
    TDispState DispState() const override { return state; }
    void SetDispState(TDispState s) override { state = s; }
    bool ReadButtonEnabled() const override { return readEnabled; }
    // Never relaying, never spam-checking and always with diagnostics on: these inputs stay fixed
    // for every test here.
    bool RelayRunning() const override { return false; }
    bool ArchiveOpen() const override { return archive; }
    bool SpamChecksTicked() const override { return false; }
    int MaxMessLines() const override { return maxLines; }
    QString SaveFolder() const override { return saveFolder; }
    bool DebugOn() const override { return true; }
    TShowFormat ShowFormat() const override { return format; }
    ArchiveOwner ArchiveMailbox() const override { return {u"ann"_s, u"pop.example"_s}; }
    int SelectedRow() const override { return row; }
    // A row outside the item list gives message number 0.
    qint64 GetMessNr(int r) const override
    {
        return r >= 0 && r < int(items.size()) ? items[std::size_t(r)].HdMessNr : 0;
    }
    qint64 MailTot() const override { return qint64(items.size()); }
    std::vector<TMailItem> &MailItems() override { return items; }
    void ApplyReadBodyOpts(const TReadBodyOpts &o) override { opts = o; }
    // Progress is only recorded: visible or not, and the last done/expected pair.
    void ShowProgress(qint64) override { progress = true; }
    void HideProgress() override { progress = false; }
    void UpdateProgress(qint64 done, qint64 expected) override
    {
        progressDone = done;
        progressExpected = expected;
    }
    void ShowHeaderList(bool show) override { headerList = show; }
    void FocusRow(int r) override { focused = r; }
    // Hiding the message empties `shown`, which the close-while-asked check below relies on.
    void HideMessage() override { shown.clear(); }
    void ShowTitle(const TDispTitle &t, bool) override { title = t; }
    void SetPartsButton(const QString &caption) override { partsButton = caption; }
    void SetMessageButton(bool close) override { closeCaption = close; }
    void ShowText(const QString &text) override { shown = text; }
    void ShowHtml(const QString &html) override { shown = html; }
    void ShowImage(const QByteArray &, const QString &name) override { shown = u"image "_s + name; }
    void StopImages() override {}
    void LayOut() override {}
    void Status(const QString &text) override { status = text; }
    void Log(const QString &text, bool) override { log << text; }
    void Beep() override { ++beeps; }
    // Records every question; `whileAsked` runs at most once per setting, since std::exchange
    // empties it before the call, and the answer is `openAnswer`.
    bool ConfirmOpen(const QString &path) override
    {
        asked << path;
        if (whileAsked)
            std::exchange(whileAsked, nullptr)();
        return openAnswer;
    }
    void OpenFile(const QString &path) override { opened << path; }

    // Defaults describe an open mailbox showing its header list, row 0 selected, no line limit and
    // the Decoded format.
    TDispState state = DStateShowHeaders;
    bool readEnabled = true, archive = false, openAnswer = true;
    std::function<void()> whileAsked;   // what happens while the question waits
    bool progress = false, headerList = true, closeCaption = false;
    int maxLines = 0, row = 0, focused = -1, beeps = 0;
    qint64 progressDone = 0, progressExpected = 0;
    QString saveFolder, shown, status, partsButton;
    TShowFormat format = TShowFormat::Decoded;
    std::vector<TMailItem> items;
    TReadBodyOpts opts;
    TDispTitle title;
    QStringList log, asked, opened;
};

// An item with its number, size, UIDL and fixed sender, recipient and subject; BodyFName and
// MState keep their defaults.
TMailItem item(qint32 messNr, qint32 size, const QString &uidl)
{
    TMailItem it;
    it.HdMessNr = messNr;
    it.HdrSize = size;
    it.Uidl = uidl;
    it.HdrFrom = u"ann@example.test"_s;
    it.HdrTo = u"bob@example.test"_s;
    it.HdrSubject = u"subject "_s + uidl;
    return it;
}

class MessageReadingServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The client is pointed at the scripted server; nothing connects until login() runs.
        cli.Host = ScriptServer::host();
        cli.Port = QString::number(server.port());
        cli.UserName = u"ann"_s;
        cli.PassWord = u"s3cret"_s;
    }

    // Plays the greeting, USER and PASS exchanges, then the caller's own steps, and waits for the
    // login request to finish with no error before the reading is attached to the client.
    void login(Script rest)
    {
        Script s = {Send("+OK ready\r\n"), Expect("USER ann\r\n"), Send("+OK\r\n"),
                    Expect("PASS s3cret\r\n"), Send("+OK 2 messages\r\n")};
        s += rest;
        server.play(s);
        bool done = false;
        cli.OnRequestDone = [&](TCustomPop3Cli *, TPop3Request, quint16 err) {
            EXPECT_EQ(err, 0);
            done = true;
        };
        cli.Open();
        // pumpUntil runs the event loop until the condition holds or its time runs out; false here
        // fails the test at once.
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        reading.Reader().Attach();
    }

    // Reads the selected row and waits until the message is shown.
    void readRow(int row)
    {
        win.row = row;
        reading.ReadDispBody();
        // 8000 ms allowed; on a timeout the window's status is printed to show where the read
        // stopped.
        ASSERT_TRUE(pumpUntil([&] { return win.state == DStateShowBody; }, 8000)) << win.status.toStdString();
    }

    // Declared before `reading`, so the server, client and window exist before it is built with
    // references to the last two.
    ScriptServer server;
    TPop3Cli cli;
    FakeWindow win;
    TMessageReading reading{win, cli};
};

} // namespace

TEST_F(MessageReadingServer, SameMessageTwiceReadsOnceAndAnotherFetchForcesARead)
{
    const QByteArray outer = sample("embedded.eml");
    const QByteArray other = sample("utf8-plain.eml");
    // Row 0 holds message 2 and row 1 holds message 1.
    win.items = {item(2, int(outer.size()), u"u2"_s), item(1, int(other.size()), u"u1"_s)};
    win.items[0].BodyFName = u"SPAM"_s;   // a spam mark is no archive file: read from the server
    // The server expects exactly three reads, in this order: message 2, the relay read of message
    // 1, then message 2 again.
    login({Expect("RETR 2\r\n"), Send(multiLine(outer)),
           Expect("RETR 1\r\n"), Send(multiLine(other)),
           Expect("RETR 2\r\n"), Send(multiLine(outer))});

    readRow(0);
    EXPECT_TRUE(win.shown.contains(u"Outer text."_s));
    EXPECT_EQ(win.status, u"Mail Item Read OK"_s);
    EXPECT_EQ(win.items[0].MState, MStateRead);
    EXPECT_EQ(win.partsButton, u"2 Parts"_s);
    EXPECT_TRUE(win.title.From.startsWith(u"From:    ann@example.test    To:    bob@example.test"_s));
    EXPECT_TRUE(win.opts.Enabled(TBodyCmd::mmBodyClose));
    // Progress reached the whole message size and was hidden at the end.
    EXPECT_EQ(win.progressDone, outer.size());
    EXPECT_EQ(win.progressExpected, outer.size());
    EXPECT_FALSE(win.progress);
    EXPECT_TRUE(reading.CanShowAttachments());

    // The embedded message is shown from a stream of its own, and a format change keeps it.
    reading.ShowPart(1);
    EXPECT_TRUE(win.shown.contains(u"Inner text."_s));
    EXPECT_TRUE(win.title.From.contains(u"inner@example.test"_s));
    EXPECT_EQ(reading.Body().BodyStream(), outer);
    // In Raw no attachments can be shown, yet a format change redraws the embedded message, now
    // raw from its own headers.
    win.format = TShowFormat::Raw;
    EXPECT_FALSE(reading.CanShowAttachments());
    reading.ShowTypeChanged();
    EXPECT_TRUE(win.shown.startsWith(u"From: inner@example.test"_s)) << win.shown.toStdString();
    win.format = TShowFormat::Decoded;

    // Closing the body returns to the header list with focus on the row that was read.
    reading.CloseBody();
    EXPECT_EQ(win.state, DStateShowHeaders);
    EXPECT_TRUE(win.headerList);
    EXPECT_EQ(win.focused, 0);

    win.log.clear();
    win.row = 0;
    // No pumping: a body already held is shown within the call.
    reading.ReadDispBody();
    EXPECT_EQ(win.state, DStateShowBody) << "shown again at once, without a request";
    EXPECT_TRUE(win.log.contains(u"Body Already Downloaded"_s));
    EXPECT_TRUE(win.shown.contains(u"Outer text."_s)) << "the message that was read, not its attachment";
    reading.CloseBody();

    // A relay read of message 1 replaces the body: message 2 must be read again.
    int relayDone = -1;
    // A relay read reports only through this callback; -1 marks it as not yet called.
    reading.OnRelayBodyDone = [&](quint16 err) { relayDone = err; };
    win.progressDone = 0;
    // Reads message 1 as a relay read, which replaces the held body but does not touch the view's
    // progress or state.
    ASSERT_TRUE(reading.ReadBody(1, true));
    ASSERT_TRUE(pumpUntil([&] { return relayDone >= 0; }));
    EXPECT_EQ(relayDone, 0);
    EXPECT_EQ(win.progressDone, 0) << "a relay read is not the view's progress";
    EXPECT_EQ(reading.Body().BodyStream(), other);
    EXPECT_EQ(win.state, DStateShowHeaders) << "a relay read is not shown";
    // The held body is now message 1, so message 2 no longer counts as held and must be fetched
    // again.
    EXPECT_FALSE(reading.Body().HoldsServerMessage(2, u"u2"_s));
    win.log.clear();
    win.row = 0;
    reading.ReadDispBody();
    ASSERT_TRUE(pumpUntil([&] { return win.state == DStateShowBody; }, 8000));
    EXPECT_FALSE(win.log.contains(u"Body Already Downloaded"_s));
    EXPECT_TRUE(win.shown.contains(u"Outer text."_s));
    EXPECT_TRUE(server.scriptDone());
    // Message 2 was fetched twice in all: the first read and the one after the relay.
    EXPECT_EQ(server.received().count("RETR 2\r\n"), 2);
}

TEST_F(MessageReadingServer, LineLimitReadsWithTopAndIsPartial)
{
    const QByteArray message = sample("koi8-plain.eml");
    win.items = {item(1, 5000, u"u1"_s)};
    // With a line limit the read uses TOP with that count instead of RETR, and the status says it
    // is partial.
    win.maxLines = 50;
    login({Expect("TOP 1 50\r\n"), Send(multiLine(message))});
    readRow(0);
    EXPECT_EQ(win.status, u"Partial Mail Item Read OK"_s);
    EXPECT_TRUE(win.shown.contains(u"Привет"_s));
    EXPECT_TRUE(win.log.contains(u"Started Request = Read Body for 1"_s));
    EXPECT_TRUE(server.scriptDone());
}

// A message of the open mailbox whose archived copy is missing, empty or cut short (a full disk
// or a kill while it was archived) is read from the server; a whole copy needs no request.
TEST_F(MessageReadingServer, IncompleteArchivedCopyIsReadFromTheServer)
{
    const QByteArray message = sample("utf8-plain.eml");
    // The first half of the message's bytes, used for the torn and short copies.
    const QByteArray half = message.first(message.size() / 2);
    QTemporaryDir dir;
    auto path = [&](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    QFile empty(path("empty.txt"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    QFile torn(path("torn.txt"));
    ASSERT_TRUE(torn.open(QIODevice::WriteOnly));
    // A record head claiming the full message size, followed by only half of it.
    torn.write(ArchiveRecordHead(2, message.size()) + half);
    torn.close();
    // A whole record, but under sequence number 9 while the row looks for 3.
    ASSERT_EQ(AppendArchiveRecord(path("other.txt"), 9, message), QString());
    // A complete record whose content is only half the message, shorter than the size the row
    // lists.
    ASSERT_EQ(AppendArchiveRecord(path("short.txt"), 4, half), QString());
    ASSERT_EQ(AppendArchiveRecord(path("whole.txt"), 5, message), QString());
    const struct {
        const char *name;
        const char *file;
        qint32 seq;
    } rows[] = {{"empty file", "empty.txt", 1}, {"cut short", "torn.txt", 2},
                {"no record of the number", "other.txt", 3}, {"shorter than the message", "short.txt", 4},
                {"whole", "whole.txt", 5}};
    for (int i = 0; i < 5; ++i) {
        // Row i gets message number 5 - i, so rows 0 to 4 are messages 5 down to 1.
        win.items.push_back(item(5 - i, qint32(message.size()), u"u"_s + QString::number(i)));
        win.items.back().BodyFName = path(rows[i].file);
        win.items.back().Sequential = rows[i].seq;
    }
    Script script;
    // Rows 0 to 3 each cost one RETR, of messages 5, 4, 3 and 2; row 4, message 1, has a whole
    // copy and needs none.
    for (int messNr = 5; messNr >= 2; --messNr)
        script += {Expect("RETR "_ba + QByteArray::number(messNr) + "\r\n"), Send(multiLine(message))};
    login(script);

    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].name);
        win.log.clear();
        readRow(i);
        EXPECT_EQ(win.status, u"Mail Item Read OK"_s);
        EXPECT_TRUE(win.log.contains(u"Archived Copy Missing or Incomplete, Reading from Server"_s));
        reading.CloseBody();
    }
    win.row = 4;
    win.log.clear();
    reading.ReadDispBody();   // shown at once, from the archive
    EXPECT_EQ(win.state, DStateShowBody);
    EXPECT_EQ(win.status, u"Mail Item Read OK"_s);
    EXPECT_TRUE(win.log.contains(u"Read Archived Message, Size "_s + QString::number(message.size() + 8)));
    EXPECT_TRUE(server.scriptDone());
    // Exactly four RETR commands reached the server.
    EXPECT_EQ(server.received().count("RETR"), 4);
}

TEST_F(MessageReadingServer, ServerErrorClosesTheViewAndKeepsTheError)
{
    win.items = {item(1, 10, u"u1"_s)};
    login({Expect("RETR 1\r\n"), Send("-ERR message gone\r\n")});
    reading.ReadDispBody();
    // Right after the request the window waits in DStateGetBody; the error reply then returns it
    // to the header list.
    EXPECT_EQ(win.state, DStateGetBody);
    ASSERT_TRUE(pumpUntil([&] { return win.state == DStateShowHeaders; }));
    EXPECT_TRUE(win.status.startsWith(u"Error Reading Message - "_s));
    EXPECT_TRUE(win.status.contains(u"message gone"_s)) << win.status.toStdString();
    EXPECT_TRUE(win.headerList);
    // A failed read leaves no body held for that message.
    EXPECT_FALSE(reading.Body().HoldsServerMessage(1, u"u1"_s));
    EXPECT_TRUE(server.scriptDone());
}

TEST_F(MessageReadingServer, RefusedReadLeavesTheHeaderListWithTheRowSelected)
{
    win.items = {item(1, 10, u"u1"_s)};
    reading.ReadDispBody();   // never connected: the client refuses RETR
    EXPECT_EQ(win.state, DStateShowHeaders);
    EXPECT_TRUE(win.status.startsWith(u"Error Reading Message - "_s)) << win.status.toStdString();
    // One beep, the progress was never left showing, and the selected row keeps focus.
    EXPECT_EQ(win.beeps, 1);
    EXPECT_TRUE(win.headerList);
    EXPECT_EQ(win.focused, 0);
    EXPECT_FALSE(win.progress);
}

TEST(MessageReading, RangeChecksAndRefusals)
{
    FakeWindow win;
    TPop3Cli cli;
    TMessageReading reading(win, cli);
    win.items = {item(1, 10, u"u1"_s)};

    // With reading disabled the request is refused with a status line and a beep.
    win.readEnabled = false;
    reading.ReadDispBody();
    EXPECT_EQ(win.status, u"Can Only Read Messages if Mailbox is Open"_s);
    EXPECT_EQ(win.beeps, 1);
    win.readEnabled = true;

    // Message number 7 is beyond the one-item list, so no item is selected and the current item
    // index is -1.
    win.items[0].HdMessNr = 7;   // a message number beyond the list
    EXPECT_FALSE(reading.GetSelectedItem());
    EXPECT_EQ(reading.CurMessItem(), -1);
    win.items[0].HdMessNr = 1;
    // Row 3 is outside the list.
    win.row = 3;
    EXPECT_FALSE(reading.GetSelectedItem());
    win.row = 0;
    // While headers are still being fetched no row can be selected.
    win.state = DStateGetHeaders;
    EXPECT_FALSE(reading.GetSelectedItem());

    win.state = DStateShowBody;
    // Item 42 does not exist: the error is shown and the view falls back to the header list.
    reading.DispMail(42, -1);
    EXPECT_EQ(win.status, u"Error Reading or Displaying Email - Invalid Mail Item 42"_s);
    EXPECT_EQ(win.state, DStateShowHeaders);

    // CloseBody while the mailbox closes leaves DStateClosing in place.
    win.state = DStateClosing;
    reading.CloseBody();
    EXPECT_EQ(win.state, DStateClosing) << "closing the mailbox keeps its state";
}

TEST(MessageReading, ArchivedApplicationPartsAreSavedSafelyAndOpenedOnlyWhenConfirmed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString archive = dir.filePath(u"arch.mbx"_s);
    // Two records in one archive file, with sequence numbers 1 (the pdf message) and 2 (the
    // launcher message).
    ASSERT_TRUE(AppendArchiveRecord(archive, 1, sample("octet-pdf.eml")).isEmpty());
    ASSERT_TRUE(AppendArchiveRecord(archive, 2, sample("launcher.eml")).isEmpty());
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"save"_s));

    FakeWindow win;
    TPop3Cli cli;
    TMessageReading reading(win, cli);
    win.archive = true;
    win.state = DStateShowArchHdrs;
    win.saveFolder = dir.filePath(u"save"_s);
    // Row 0 points at record 1 and row 1 at record 2 of the same file.
    win.items = {item(2, 0, u"a"_s), item(1, 0, u"b"_s)};
    win.items[0].BodyFName = archive;
    win.items[0].Sequential = 1;
    win.items[1].BodyFName = archive;
    win.items[1].Sequential = 2;

    // An archived read needs no client and is shown within the call.
    reading.ReadDispBody();
    EXPECT_EQ(win.state, DStateShowArchBody);
    EXPECT_TRUE(win.shown.contains(u"See the report."_s));
    EXPECT_EQ(win.items[0].MState, MStateNone) << "an archive keeps its states";

    // Asked first: a part the person does not open leaves no file behind.
    const QString pdf = dir.filePath(u"save/report.pdf"_s);
    win.openAnswer = false;
    reading.ShowPart(1);
    // The question names the final path in the save folder, with the part's "../../" dropped.
    EXPECT_EQ(win.asked, QStringList{pdf});
    EXPECT_TRUE(win.opened.isEmpty());
    // The plain text view shows the message's text and, on a line below it, the outcome.
    EXPECT_TRUE(win.shown.contains(u"See the report."_s)) << "the message stays in view";
    EXPECT_TRUE(win.shown.endsWith(u"\nAttachment Not Opened: "_s + pdf)) << win.shown.toStdString();
    // The part is written only after a yes, so a no leaves the folder empty.
    EXPECT_TRUE(QDir(dir.filePath(u"save"_s)).isEmpty()) << "declined: nothing saved";
    win.openAnswer = true;
    reading.ShowPart(1);
    EXPECT_EQ(win.opened, QStringList{pdf});
    EXPECT_TRUE(win.log.contains(u"Launching Attachment: "_s + pdf));
    EXPECT_TRUE(win.shown.contains(u"See the report."_s));
    EXPECT_TRUE(win.shown.endsWith(u"\nLaunching Attachment: "_s + pdf)) << win.shown.toStdString();
    EXPECT_EQ(win.state, DStateShowArchBody);
    reading.ShowPart(1);
    // Opened twice from the same path: identical bytes reuse the saved file instead of adding a
    // numbered copy.
    EXPECT_EQ(win.opened, (QStringList{pdf, pdf}));
    EXPECT_FALSE(QFile::exists(dir.filePath(u"save/report (2).pdf"_s))) << "same bytes reuse the file";
    // Nothing was written outside the save folder.
    EXPECT_FALSE(QFile::exists(dir.filePath(u"report.pdf"_s)));

    // The mailbox (here the archive) closing while the question waits: nothing comes back into view.
    win.whileAsked = [&win] {
        win.state = DStateNone;
        win.status = u"closed"_s;
    };
    win.openAnswer = false;
    reading.ShowPart(1);
    EXPECT_EQ(win.state, DStateNone);
    EXPECT_EQ(win.status, u"closed"_s);
    EXPECT_TRUE(win.shown.isEmpty()) << win.shown.toStdString();
    win.state = DStateShowArchBody;
    win.openAnswer = true;

    reading.CloseBody();
    EXPECT_EQ(win.state, DStateShowArchHdrs);
    // Row 1 is the launcher message.
    win.row = 1;
    win.asked.clear();
    reading.ReadDispBody();
    // A launcher part is refused without a question, not saved, and not opened, so the open count
    // stays at 2.
    reading.ShowPart(1);
    EXPECT_FALSE(QFile::exists(dir.filePath(u"save/Tool.desktop"_s))) << "never opened, so never saved";
    EXPECT_TRUE(win.asked.isEmpty());
    EXPECT_EQ(win.opened.size(), 2) << "a launcher is never opened";
    EXPECT_TRUE(win.shown.contains(u"Run this."_s)) << "the message stays in view";
    EXPECT_TRUE(win.shown.endsWith(u"\n!! Attachment Not Opened: Programs, Scripts and Launchers Are Never Opened"_s))
        << win.shown.toStdString();

    // The row now points at an archive file that does not exist.
    win.items[1].BodyFName = dir.filePath(u"gone.mbx"_s);
    win.archive = true;
    reading.CloseBody();
    reading.ReadDispBody();
    // The failure stays in the status line and the log, and the archive header list stays in
    // place.
    EXPECT_EQ(win.status, u"Can Not Find Archived Message"_s) << "still shown after the view closed";
    EXPECT_TRUE(win.log.contains(u"Can Not Find Archived Message"_s));
    EXPECT_EQ(win.state, DStateShowArchHdrs);
}
