#include "diagnostics/DailyLogWriter.h"
#include "diagnostics/Diagnostics.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

TEST(DiagnosticsLines, NothingIsRecordedWhileOffAndTheLogFollowsSaveLog)
{
    QTemporaryDir tmp;
    const QDateTime t(QDate(2026, 1, 2), QTime(8, 0));
    DailyLogWriter writer(tmp.path(), u"v"_s, [t] { return t; });
    bool saveLog = true;
    Diagnostics d([] { return u"08:00:00"_s; });
    d.SetLogWriter(&writer);
    d.SetSaveLog([&] { return saveLog; });

    d.AddDebug(u"off"_s);
    d.AddDebugTime(u"off too"_s);
    EXPECT_TRUE(d.BuffDiags().isEmpty());
    EXPECT_FALSE(writer.HasUnwritten());

    d.setDebugflag(true);
    d.AddDebugTime(u"on"_s);
    saveLog = false;
    d.AddDebug(u"window only"_s);
    EXPECT_EQ(d.BuffDiags(), u"08:00:00 - on\r\nwindow only\r\n"_s);
    writer.Flush();
    QFile f(writer.CurrentFileName());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "\xEF\xBB\xBFv\r\n08:00:00 - on\r\n"_ba);

    EXPECT_EQ(d.TakePending(), u"08:00:00 - on\r\nwindow only\r\n"_s);
    d.AddDebug(u"dropped"_s);
    d.setDebugflag(false);
    EXPECT_TRUE(d.TakePending().isEmpty());   // pending text is dropped when diagnostics go off
    EXPECT_TRUE(d.BuffDiags().isEmpty());
}

TEST(DiagnosticsLines, NulBytesBecomeBlanksInTheWindowAndTheLog)
{
    QTemporaryDir tmp;
    const QDateTime t(QDate(2026, 1, 2), QTime(8, 0));
    DailyLogWriter writer(tmp.path(), u"v"_s, [t] { return t; });
    Diagnostics d;
    d.SetLogWriter(&writer);
    d.SetSaveLog([] { return true; });
    d.setDebugflag(true);
    d.AddDebug(QString::fromUtf8("< +OK \0\0hi", 10));
    EXPECT_EQ(d.TakePending(), u"< +OK   hi\r\n"_s);
    ASSERT_TRUE(writer.Flush());
    QFile f(writer.CurrentFileName());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "\xEF\xBB\xBFv\r\n< +OK   hi\r\n"_ba);
}

// The memo as the trimming sees it.
class FakeMemo : public IDebugMemo {
public:
    QString text;
    int scrolls = 0;
    void AppendLines(const QString &t) override { text += (text.isEmpty() ? QString() : u"\r\n"_s) + t; }
    QString Text() const override { return text; }
    void SetText(const QString &t) override { text = t; }
    void ScrollToEnd() override { ++scrolls; }
};

QString lines(int count, int width, QChar ch)   // count lines of `width` characters with CR LF
{
    QString out;
    for (int i = 0; i < count; ++i)
        out += QString(width - 2, ch) + u"\r\n"_s;
    return out;
}

TEST(DebugWindowTrim, AppendsUpToTheLimitThenKeepsTheNewestText)
{
    FakeMemo memo;
    int len = 0;
    MoveDebugText(memo, len, lines(2, 10, u'a'));
    EXPECT_EQ(memo.text, u"aaaaaaaa\r\naaaaaaaa"_s);
    EXPECT_EQ(len, 20);

    // 99,990 characters held, 20 more: trimmed to at most 80,000 - 20 old characters + the new.
    memo.text = lines(9999, 10, u'o');
    memo.text.chop(2);
    len = 99990;
    const QString add = lines(2, 10, u'n');
    MoveDebugText(memo, len, add);
    EXPECT_TRUE(memo.text.endsWith(add));
    EXPECT_TRUE(memo.text.startsWith(u"\r\n"_s));   // the kept text begins at a line end
    // The memo's last line, which had no line end, stays a line of its own before the new ones.
    for (const QString &line : memo.text.sliced(2).split(u"\r\n"_s, Qt::SkipEmptyParts))
        EXPECT_TRUE(line == QString(8, u'o') || line == QString(8, u'n')) << line.toStdString();
    EXPECT_LE(memo.text.size(), 80000);
    EXPECT_EQ(len, memo.text.size());
    EXPECT_GT(memo.scrolls, 0);

    // 79,000 characters at once into a window holding more than 21,000: only the new text stays.
    memo.text = lines(2200, 10, u'o');
    len = 22000;
    const QString big = lines(7900, 10, u'b');
    MoveDebugText(memo, len, big);
    EXPECT_EQ(memo.text, big);
    EXPECT_EQ(len, 79000);
}

} // namespace
