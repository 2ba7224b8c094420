/*
 * Lists the header list's column titles, each with a tick, built from a layout code by
 * BuildColsList against the current titles. The arrow buttons move the selected title one line,
 * and Set Defaults rebuilds the list from an empty code. OK turns the list back into a code with
 * CodeFromColsList and keeps it in m_saveColumns. Each showing rebuilds the list from
 * m_saveColumns, so a cancelled session leaves no trace. Callers set the titles and the starting
 * code before exec.
 */
#include "mailcols.h"

#include "HelpKey.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

// The dialog stays above other windows and has a fixed size. The titles start as
// DefaultHeaderStrings until SetHeaderStrings replaces them.
TColsForm::TColsForm(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      m_titles(DefaultHeaderStrings())
{
    setObjectName(u"ColsForm"_s);
    setWindowTitle(u"Header Column Selection"_s);
    // The help key does nothing until SetHelpHandler has supplied a handler.
    AddHelpKey(*this, [this] {
        if (m_help)
            m_help(HelpContext);
    });

    ListFields = new QListWidget(this);
    ListFields->setObjectName(u"ListFields"_s);
    ListFields->setSelectionMode(QAbstractItemView::SingleSelection);
    ListFields->setMinimumHeight(300);

    UpButton = new QToolButton(this);
    UpButton->setArrowType(Qt::UpArrow);
    UpButton->setToolTip(u"Moves the selected connection up one line"_s);
    DownButton = new QToolButton(this);
    DownButton->setArrowType(Qt::DownArrow);
    DownButton->setToolTip(u"Moves the selected connection down one line"_s);

    Label1 = new QLabel(u"To change order, select title and click arrows to move up or down"_s, this);
    Label1->setWordWrap(true);

    OKButton = new QPushButton(u"OK"_s, this);
    OKButton->setDefault(true);
    CancelButton = new QPushButton(u"Cancel"_s, this);
    DefaultButton = new QPushButton(u"Set Defaults"_s, this);

    auto *arrows = new QVBoxLayout;
    arrows->addStretch();
    arrows->addWidget(UpButton);
    arrows->addWidget(DownButton);
    arrows->addStretch();
    auto *listRow = new QHBoxLayout;
    listRow->addWidget(ListFields, 1);
    listRow->addLayout(arrows);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    buttons->addWidget(DefaultButton);
    auto *top = new QVBoxLayout(this);
    top->addLayout(listRow);
    top->addWidget(Label1);
    top->addLayout(buttons);
    // The fixed size constraint sizes the dialog to its layout and stops resizing.
    top->setSizeConstraint(QLayout::SetFixedSize);

    connect(OKButton, &QPushButton::clicked, this, &TColsForm::OKButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(DefaultButton, &QPushButton::clicked, this, &TColsForm::DefaultButtonClick);
    connect(UpButton, &QToolButton::clicked, this, &TColsForm::UpButtonClick);
    connect(DownButton, &QToolButton::clicked, this, &TColsForm::DownButtonClick);
}

void TColsForm::PlaceBeside(const QWidget &mainWindow)
{
    move(mainWindow.frameGeometry().topLeft() + QPoint(20, 20));
}

void TColsForm::BuildList(const QString &code)
{
    ListFields->clear();
    for (const ColsLine &line : BuildColsList(code, m_titles)) {
        auto *item = new QListWidgetItem(line.Title, ListFields);
        // Items can be ticked and selected but not edited or dragged, so the arrows are the only
        // way to reorder.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(line.Ticked ? Qt::Checked : Qt::Unchecked);
    }
}

QList<ColsLine> TColsForm::Lines() const
{
    QList<ColsLine> lines;
    for (int i = 0; i < ListFields->count(); ++i) {
        const QListWidgetItem *item = ListFields->item(i);
        lines.append({item->text(), item->checkState() == Qt::Checked});
    }
    return lines;
}

void TColsForm::OKButtonClick()
{
    // The code is built from the list's current order and ticks before accept, so SaveColumns
    // holds it once exec returns.
    m_saveColumns = CodeFromColsList(Lines(), m_titles);
    accept();
}

void TColsForm::moveSelected(int step)
{
    const int row = ListFields->currentRow();
    const QList<QListWidgetItem *> selected = ListFields->selectedItems();
    // Nothing moves when no row is current or nothing is selected.
    if (row < 0 || selected.isEmpty())
        return;
    const int target = row + step;
    // A move past either end is ignored: Up on row 0 gives target -1, Down on the last row gives
    // target count.
    if (target < 0 || target >= ListFields->count())
        return;
    // takeItem/insertItem keep the item itself, so its tick moves with it
    QListWidgetItem *item = ListFields->takeItem(row);
    ListFields->insertItem(target, item);
    ListFields->setCurrentItem(item);
}

void TColsForm::showEvent(QShowEvent *e)
{
    // The list is rebuilt before the base show, so the window first appears with the rows of the
    // stored code.
    BuildList(m_saveColumns);
    QDialog::showEvent(e);
}

