// The attachments dialog offscreen: its lines, which buttons each selection enables, saving.
#include "IniStore.h"
#include "MimeDec.h"
#include "mailpart.h"

#include <QBuffer>
#include <QFile>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Records each save prompt as caption|proposed path and returns the preset answer; an empty answer
// is treated as a cancelled dialog, as the last save shows.
class FakePrompts : public IPartFormPrompts {
public:
    QString ChooseSaveFile(QWidget *, const QString &caption, const QString &proposed) override
    {
        asked << caption + u'|' + proposed;
        return answer;
    }
    QString answer;
    QStringList asked;
};

// Four parts: text, an application part whose encoded name carries path steps and a control
// character, a base64 audio part with an absolute file name, and an image.
const QByteArray kMessage =
    "Subject: parts\r\nContent-Type: multipart/mixed; boundary=zz\r\n\r\n"
    "--zz\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhello\r\n"
    "--zz\r\nContent-Type: application/pdf; name=\"=?utf-8?q?../../Evil=07Name.pdf?=\"\r\n\r\n%PDF-1.4\r\n"
    "--zz\r\nContent-Type: audio/wav\r\nContent-Disposition: attachment; filename=\"/tmp/x/song.wav\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nUklGRg==\r\n"
    "--zz\r\nContent-Type: image/png; name=\"dot.png\"\r\n\r\npng\r\n"
    "--zz--\r\n"_ba;

void decode(TMimeDecodeEx &mime, QByteArray message)
{
    QBuffer b(&message);
    b.open(QIODevice::ReadOnly);
    // Allows many parts and skips blank ones, so this message gives four parts and four lines.
    mime.SetMaxParts(999);
    mime.SetSkipBlankParts(true);
    mime.DecodeStreamEx(b);
}

struct Enabled { bool view, save; };

// Selects exactly the given rows, then returns whether View and Save are enabled for that
// selection.
Enabled select(TPartForm &form, const QList<int> &rows)
{
    form.PartList->clearSelection();
    for (int r : rows)
        form.PartList->topLevelItem(r)->setSelected(true);
    return {form.doView->isEnabled(), form.doSave->isEnabled()};
}

} // namespace

TEST(PartForm, LinesAndButtonsPerSelection)
{
    TMimeDecodeEx mime;
    decode(mime, kMessage);
    ASSERT_EQ(mime.DecParts(), 4);
    FakePrompts prompts;
    // /tmp is only the save directory here; this test writes no file.
    TPartForm form(u"/tmp"_s, &prompts);
    EXPECT_EQ(form.windowTitle(), u"Tarvolin - Attachments"_s);
    // Loaded without Show HTML; the case table reloads the list with its own setting for each
    // case.
    form.LoadPartList(mime, false);
    ASSERT_EQ(form.PartList->topLevelItemCount(), 4);
    const QTreeWidgetItem *pdf = form.PartList->topLevelItem(1);
    EXPECT_EQ(pdf->text(0), u"1"_s);
    EXPECT_EQ(pdf->text(2), u"application/pdf"_s);
    EXPECT_EQ(pdf->text(3), u"../../Evil Name.pdf"_s) << "control characters are not shown";
    EXPECT_EQ(form.PartList->topLevelItem(2)->text(3), u"/tmp/x/song.wav"_s);
    EXPECT_EQ(form.PartList->topLevelItem(0)->text(5), u"utf-8"_s);
    // With nothing selected SelOpt is -1 and both buttons are off.
    EXPECT_EQ(form.SelOpt(), -1);
    EXPECT_FALSE(form.doView->isEnabled());
    EXPECT_FALSE(form.doSave->isEnabled());

    struct Case { const char *name; bool showHtml; QList<int> rows; bool view, save; int selOpt; };
    // Text can be viewed either way; application and image parts only with Show HTML; audio never.
    // Two lines disable both buttons, yet SelOpt still reports row 0.
    const Case cases[] = {
        {"text", false, {0}, true, true, 0},
        {"application without Show HTML", false, {1}, false, true, 1},
        {"application with Show HTML", true, {1}, true, true, 1},
        {"audio can only be saved", true, {2}, false, true, 2},
        {"image without Show HTML", false, {3}, false, true, 3},
        {"image with Show HTML", true, {3}, true, true, 3},
        {"two lines: neither", false, {0, 3}, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        form.LoadPartList(mime, c.showHtml);
        const Enabled e = select(form, c.rows);
        EXPECT_EQ(e.view, c.view);
        EXPECT_EQ(e.save, c.save);
        EXPECT_EQ(form.SelOpt(), c.selOpt);
    }

    form.LoadPartList(mime, false);
    form.PartList->topLevelItem(1)->setSelected(true);
    // Row 1 with Show HTML off has View disabled, so the double click leaves the result Rejected.
    form.PartListDblClick();
    EXPECT_TRUE(form.isVisible() == false && form.result() == QDialog::Rejected)
        << "View is disabled: a double click does not close";
    form.PartList->clearSelection();
    form.PartList->topLevelItem(0)->setSelected(true);
    // On the text line View is enabled, so the double click accepts with that line's option.
    form.PartListDblClick();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.SelOpt(), 0);

    int help = 0;
    QObject::connect(&form, &TPartForm::helpRequested, [&](int context) { help = context; });
    form.doHelp->click();
    EXPECT_EQ(help, 7);
}

TEST(PartForm, SaveProposesASafeNameAndWritesTheChosenFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TMimeDecodeEx mime;
    decode(mime, kMessage);
    FakePrompts prompts;
    TPartForm form(dir.path(), &prompts);
    form.LoadPartList(mime, false);

    // Row 2 is the audio part: the proposed path joins only its file name to the save directory
    // and drops the absolute folder the part carries.
    select(form, {2});
    prompts.answer = dir.filePath(u"chosen.wav"_s);
    form.doSave->click();
    ASSERT_EQ(prompts.asked.size(), 1);
    EXPECT_EQ(prompts.asked[0], u"Save Attachment As|"_s + dir.filePath(u"song.wav"_s));
    QFile saved(prompts.answer);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The saved bytes are the decoded body, not the base64 text.
    EXPECT_EQ(saved.readAll(), "RIFF"_ba);
    EXPECT_EQ(form.Status->currentMessage(), u"Attachment Saved to "_s + prompts.answer);

    select(form, {1});
    prompts.asked.clear();
    // The answer points into a folder that does not exist, so writing fails and the status shows
    // the error text.
    prompts.answer = dir.filePath(u"missing/x.pdf"_s);
    form.doSave->click();
    EXPECT_EQ(prompts.asked.value(0), u"Save Attachment As|"_s + dir.filePath(u"Evil Name.pdf"_s))
        << "only the last name component is proposed: " << prompts.asked.value(0).toStdString();
    EXPECT_TRUE(form.Status->currentMessage().startsWith(u"Error Saving Attachment - "_s));

    prompts.answer.clear();
    // An empty answer writes nothing and leaves the status empty.
    form.doSave->click();
    EXPECT_TRUE(form.Status->currentMessage().isEmpty()) << "cancelled";
}

// The dialog keeps its size and column widths in its section, and shows a long type whole.
TEST(PartForm, KeepsItsSizeAndColumnsAndShowsALongTypeWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    IniStore store(dir.filePath(u"Tarvolin.ini"_s));
    const QString type = u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"_s;
    TMimeDecodeEx mime;
    decode(mime, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=zz\r\n\r\n"
                 "--zz\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
                 "--zz\r\nContent-Type: " + type.toLatin1() + "; name=\"plan.docx\"\r\n\r\nPK\r\n--zz--\r\n");
    {
        // Passes the store as the fourth argument, with null prompts, so the form reads and writes
        // its section there.
        TPartForm form(dir.path(), nullptr, nullptr, &store);
        form.LoadPartList(mime, false);
        // The type column ends up wider than the long type text, so the type is shown whole.
        EXPECT_GT(form.PartList->columnWidth(2), form.PartList->fontMetrics().horizontalAdvance(type));
        form.PartList->setColumnWidth(3, 333);
        form.resize(720, 310);
        form.show();
        // Closing writes the size and column widths to the PartForm section; a second form on the
        // same store has them right after construction.
        form.doCloseClick();
    }
    EXPECT_FALSE(store.ReadString(u"PartForm"_s, u"PartList_ColumnWidths"_s, {}).isEmpty());
    TPartForm again(dir.path(), nullptr, nullptr, &store);
    EXPECT_EQ(again.size(), QSize(720, 310));
    EXPECT_EQ(again.PartList->columnWidth(3), 333);
}
