// The data pump: dot doubling, lines never cut or smuggled, a failing body source, and the
// stream modes (SendToFile, CalcMsgSize, copy to a stream).
#include "smtp/SmtpTestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

// Fixture for the data phase: tests play a server script, drive cli through run and read the
// request (rq) and error code (err) of the Done it returns.
class SmtpData : public SmtpScript {
protected:
    // Connect, EHLO, then MAIL FROM, RCPT TO and DATA accepted.
    Script upToData() const
    {
        // The prefix ends with the 354 reply, so whatever a test appends to it is matched against
        // the bytes the client sends after DATA.
        return greetEhlo() + Script{Expect("MAIL FROM:<ann@example.org>\r\n"), Send("250 ok\r\n"),
                                    Expect("RCPT TO:<bob@example.org>\r\n"), Send("250 ok\r\n"),
                                    Expect("DATA\r\n"), Send("354 go\r\n")};
    }
    // ASSERT_EQ in a void helper returns only from the helper, so a test that calls open goes on
    // after a failed Connect or Ehlo and fails on its own checks.
    void open()
    {
        ASSERT_EQ(run([&] { cli.Connect(); }).err, 0);
        ASSERT_EQ(run([&] { cli.Ehlo(); }).err, 0);
    }
};

} // namespace

TEST_F(SmtpData, LinesAreDotDoubledNeverCutAndNeverSmuggled)
{
    // The expected wire carries this 5000-byte line whole, so any split of a long line by the pump
    // breaks the match.
    const QByteArray longLine(5000, 'x');
    // Breaks inside one entry, whether bare LF, bare CR or CR LF, each end a line of their own on
    // the wire: "a\n.\nb" goes out as "a\r\n..\r\nb", so a lone dot inside an entry is doubled and
    // can never end the message early.
    body = {"Subject: t", "", ".", "..two", "a\n.\nb", "c\r.\rd", "e\r\n.\r\nf", longLine, "end\r\n"};
    const QByteArray wire = "Subject: t\r\n\r\n..\r\n...two\r\na\r\n..\r\nb\r\nc\r\n..\r\nd\r\ne\r\n..\r\nf\r\n"
                            + longLine + "\r\nend\r\n.\r\n";
    server.play(upToData() + Script{Expect(wire), Send("250 queued\r\n")});
    open();
    // sent adds up every size OnMessageDataSent reports; the check below leaves out the 3 bytes of
    // the closing ".\r\n".
    int sent = 0;
    cli.OnMessageDataSent = [&](TCustomSmtpClient *, int size) { sent += size; };
    const Done d = run([&] { cli.Mail(); });
    EXPECT_EQ(d.err, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(sent, wire.size() - 3);   // every line with its CR LF, not the final "."
    EXPECT_TRUE(server.scriptDone());
    EXPECT_TRUE(trace.contains(u"> ...two"_s));   // the trace shows the lines as sent
}

TEST_F(SmtpData, FailingBodySourceAbortsTheTransaction)
{
    cli.OnGetData = [](TCustomSmtpClient *, int lineNum, QByteArray &line, int, bool &more) {
        if (lineNum == 3)
            throw std::runtime_error("spool file unreadable");
        line = lineNum == 1 ? "Subject: t"_ba : QByteArray();
        more = true;
    };
    // After DATA the script only waits for the client to close the connection; a closing "." or
    // any other command would be left in received() for the checks below.
    server.play(upToData() + Script{UntilClosed(5000)});
    open();
    const Done d = run([&] { cli.Mail(); });
    EXPECT_EQ(d.rq, smtpMail);
    // The exception ends the request with 500, and its text is kept in ErrorMessage.
    EXPECT_EQ(d.err, 500);   // never reported as sent
    EXPECT_TRUE(cli.ErrorMessage().contains(u"spool file unreadable"_s)) << cli.ErrorMessage().toStdString();
    EXPECT_TRUE(server.scriptDone());
    EXPECT_FALSE(server.received().contains("\r\n.\r\n"));   // the cut message was never ended
    // The client hangs up instead of ending the cut message; both checks together prove it.
    EXPECT_FALSE(cli.Connected());
}

TEST_F(SmtpData, StreamModes)
{
    // QTemporaryDir deletes its directory and the files written into it when the test ends.
    QTemporaryDir tmp;
    body = {"Subject: t", "", ".", "..two", "last"};
    // What a stream mode writes: the body lines joined with CR LF, leading dots as given and no
    // closing dot line.
    const QByteArray file = "Subject: t\r\n\r\n.\r\n..two\r\nlast\r\n";

    EXPECT_THROW(cli.SendToFile(tmp.filePath(u"x.eml"_s)), std::runtime_error);   // needs smtpToStream
    // The refused call leaves the state at smtpReady, so the later requests in this test can still
    // start.
    EXPECT_EQ(cli.State(), smtpReady);
    EXPECT_THROW((void)cli.SendToFileSync(QString()), SmtpException);

    const QString path = tmp.filePath(u"spool.eml"_s);
    // done collects the OnRequestDone reports; clearing it lets pumpUntil below wait for this
    // call's own report.
    done.clear();
    ASSERT_TRUE(cli.SendToFileSync(path)) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(cli.LastResponse(), "200 Message sent to file");
    // SendToFileSync puts SendMode back to smtpToSocket when it ends.
    EXPECT_EQ(cli.SendMode, smtpToSocket);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), file);   // leading dots as in the message, not doubled
    ASSERT_TRUE(pumpUntil([&] { return !done.isEmpty(); }));   // the blocking call's own OnRequestDone

    // The asynchronous SendToFile needs smtpToStream set beforehand; the test resets the mode
    // itself afterwards.
    cli.SendMode = smtpToStream;
    const Done d = run([&] { cli.SendToFile(tmp.filePath(u"async.eml"_s)); });
    EXPECT_EQ(d.rq, smtpToFile);
    EXPECT_EQ(d.err, 0);
    cli.SendMode = smtpToSocket;

    // The size counts the lines as they go out: doubled dots and CR LF.
    done.clear();
    EXPECT_TRUE(cli.CalcMsgSizeSync());
    // file is 12 + 2 + 3 + 7 + 6 = 30 bytes; doubling "." and "..two" adds one byte each, giving
    // 32, and the closing ".\r\n" is not counted.
    EXPECT_EQ(cli.MessageSize(), file.size() + 2);
    EXPECT_EQ(cli.LastResponse(), "200 MessageSize=" + QByteArray::number(file.size() + 2));
    EXPECT_EQ(cli.SendMode, smtpToSocket);
    ASSERT_TRUE(pumpUntil([&] { return !done.isEmpty(); }));

    // A copy of what goes to the server, without the doubling.
    auto *copy = new QBuffer;
    copy->open(QIODevice::WriteOnly);
    QByteArray copied;
    // The copy is read inside OnBeforeOutStreamFree, while the stream still exists; after the mail
    // OutStream() returns null.
    cli.OnBeforeOutStreamFree = [&](TCustomSmtpClient *c) { copied = static_cast<QBuffer *>(c->OutStream())->data(); };
    cli.SetOutStream(std::unique_ptr<QIODevice>(copy));
    cli.SendMode = smtpCopyToStream;
    // The server still gets doubled dots and the closing line, while the copy gets the file form
    // checked below.
    server.play(upToData() + Script{Expect("Subject: t\r\n\r\n..\r\n...two\r\nlast\r\n.\r\n"), Send("250 ok\r\n")});
    open();
    EXPECT_EQ(run([&] { cli.Mail(); }).err, 0);
    EXPECT_EQ(copied, file);
    EXPECT_EQ(cli.OutStream(), nullptr);
}

TEST_F(SmtpData, WriteErrorEndsSendToFileWith500)
{
    cli.SendMode = smtpToStream;
    auto *ro = new QBuffer;
    // A buffer opened read-only refuses writes, so the first body line written to it fails.
    ro->open(QIODevice::ReadOnly);   // every write fails
    cli.SetOutStream(std::unique_ptr<QIODevice>(ro));
    cli.SendMode = smtpToStream;
    done.clear();
    // Data runs the stream write without any connection; its result comes only through
    // OnRequestDone.
    cli.Data();
    pumpUntil([&] { return !done.isEmpty(); });
    // Exactly one report: the write error ends the request once.
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done.at(0).err, 500);
    // LastResponse starts with the 500 code followed by the name of the error.
    EXPECT_TRUE(cli.LastResponse().startsWith("500 EWriteError")) << cli.LastResponse().toStdString();
}

// A line break typed or pasted into a header value becomes a blank: it can never add a header.
TEST_F(SmtpData, LineBreakInAHeaderValueNeverAddsAHeader)
{
    // With OwnHeaders off, the client writes the From and Subject headers from HdrFrom and
    // HdrSubject.
    cli.OwnHeaders = false;
    cli.HdrFrom = u"ann@example.org"_s;
    // CR and LF each become one blank, hence the two blanks in "hi  Bcc:" expected below.
    cli.HdrSubject = u"hi\r\nBcc: everyone@example.org"_s;
    QTemporaryDir tmp;
    const QString path = tmp.filePath(u"spool.eml"_s);
    ASSERT_TRUE(cli.SendToFileSync(path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray mail = f.readAll();
    // Searching for "\nBcc:" checks that no line of the written mail starts with Bcc.
    EXPECT_FALSE(mail.contains("\nBcc:")) << mail.constData();
    EXPECT_TRUE(mail.contains("Subject: hi  Bcc: everyone@example.org\r\n")) << mail.constData();
}

TEST_F(SmtpData, AbortEndsAChainWith426AndASpoolFileUnwritten)
{
    // The server greets, takes HELO and then stays silent, so the Open chain is waiting for the
    // HELO reply when Abort comes.
    server.play({Send("220 ok\r\n"), Expect("HELO client.test\r\n"), Silence(2000)});
    done.clear();
    cli.Open();
    ASSERT_TRUE(pumpUntil([&] { return server.received().contains("HELO"); }));
    cli.Abort();
    pumpUntil([&] { return !done.isEmpty(); });
    // pumpFor gives a second report time to arrive; the size check then proves Abort ended the
    // chain with exactly one report.
    pumpFor(100);
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done.at(0).rq, smtpOpen);
    EXPECT_EQ(done.at(0).err, 426);
    EXPECT_EQ(cli.ErrorMessage(), u"426 Operation aborted."_s);

    body.clear();
    // 100000 lines keep the file write going over several steps, so the timer below can fire while
    // it is still running.
    for (int i = 0; i < 100000; ++i)
        body << "line " + QByteArray::number(i);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(u"spool.eml"_s);
    cli.SendMode = smtpToStream;
    bool aborting = false;
    cli.OnMessageDataSent = [&](TCustomSmtpClient *, int) {
        // std::exchange returns the old value, so only the first data report schedules Abort;
        // singleShot with 0 runs it from the event loop rather than from inside the callback.
        if (!std::exchange(aborting, true))   // between two steps of the writing
            QTimer::singleShot(0, [&] { cli.Abort(); });
    };
    done.clear();
    cli.SendToFile(path);
    pumpUntil([&] { return !done.isEmpty(); });
    pumpFor(100);
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done.at(0).rq, smtpToFile);
    EXPECT_EQ(done.at(0).err, 10004);
    // The spool file written so far is removed, and the client is ready for another request.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(cli.State(), smtpReady);
}

TEST_F(SmtpData, MailFromSizeAnnouncesTheCountedSize)
{
    // The counted size is 12 + 2 + 10 = 24: ".hidden" goes out as "..hidden".
    body = {"Subject: t", "", ".hidden"};
    done.clear();
    ASSERT_TRUE(cli.CalcMsgSizeSync());
    const qint64 size = cli.MessageSize();
    EXPECT_EQ(size, QByteArray("Subject: t\r\n\r\n..hidden\r\n").size());
    ASSERT_TRUE(pumpUntil([&] { return !done.isEmpty(); }));   // its OnRequestDone, before the next request
    // The server offers SIZE in its EHLO reply, and MAIL FROM must carry SIZE= with the size
    // counted before, 24 here.
    server.play(greetEhlo({"SIZE 1000"}) + Script{Expect("MAIL FROM:<ann@example.org> SIZE=" + QByteArray::number(size) + "\r\n"),
                                                  Send("250 ok\r\n")});
    open();
    EXPECT_EQ(run([&] { cli.MailFromSIZE(); }).err, 0);
    // QList::value gives a default Done when done is empty, so this check cannot index past the
    // end.
    EXPECT_EQ(done.value(0).rq, smtpMailFromSIZE);
    EXPECT_TRUE(server.scriptDone());
}
