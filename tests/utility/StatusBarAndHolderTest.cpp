/*
 * Checks that TSStatusBar becomes the parent of widgets added to it, emits clicked for the left
 * mouse button only, and emits resized when its size changes. It also checks that TStringHolder
 * keeps its own copy of an assigned list, while Strings() gives write access to that held copy.
 */
#include "SStatBrU.h"
#include "Stringhl.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

TEST(SStatusBar, HoldsControlsAndReportsClicksAndResizes)
{
    TSStatusBar bar;
    bar.resize(300, 24);
    auto *label = new QLabel(u"3 filters"_s);
    bar.addWidget(label);
    bar.show();
    EXPECT_EQ(label->parentWidget(), &bar);
    EXPECT_TRUE(label->isVisible());

    QSignalSpy clicks(&bar, &TSStatusBar::clicked);
    QSignalSpy resizes(&bar, &TSStatusBar::resized);
    // Both clicks land inside the 300-pixel-wide bar; only the left one is expected to count.
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(290, 12));
    QTest::mouseClick(&bar, Qt::RightButton, {}, QPoint(290, 12));
    EXPECT_EQ(clicks.count(), 1);
    bar.resize(400, 24);
    // At least one resize is expected, since showing and resizing may emit more than once.
    EXPECT_GE(resizes.count(), 1);
}

TEST(StringHolder, KeepsItsOwnCopyOfAssignedLines)
{
    TStringHolder holder;
    QStringList lines{u"Date"_s, u"From"_s};
    holder.SetStrings(lines);
    lines[0] = u"changed"_s;
    lines.append(u"Subject"_s);
    EXPECT_EQ(holder.Strings(), (QStringList{u"Date"_s, u"From"_s}));
    // Strings() gives the held list itself, so this append changes the holder.
    holder.Strings().append(u"To"_s);
    EXPECT_EQ(holder.Strings().size(), 3);
}
