// TViewQuForm: the rows of the waiting items and removing one.
#include "mailqu.h"

#include "FullTextTip.h"
#include "HelpKey.h"
#include "sending/MailSending.h"
#include "MessageBoxes.h"
#include "sending/QueueViewRows.h"
#include "settings/SettingsStores.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

// The table gets one column per QueueViewColumns entry, allows no editing and selects one whole
// row at a time. A double-click and the menu's cancel item both go to QuListViewDblClick, so both
// act on the selected row.
TViewQuForm::TViewQuForm(IMailQueuePort &queue, IMessageBoxes &messages, IniStore &placement, QWidget *owner)
    : QWidget(owner, Qt::Window), m_queue(queue), m_messages(messages), m_placement(placement)
{
    setObjectName(u"ViewQuForm"_s);
    // Closing deletes the window, so each opening builds a new one. Only the placement written in
    // closeEvent carries over to the next window.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(qutext::kCaption.toString());

    const QList<QueueViewColumn> &cols = QueueViewColumns();
    QuListView = new QTableWidget(0, int(cols.size()), this);
    QuListView->setObjectName(u"QuListView"_s);
    QStringList titles;
    for (const QueueViewColumn &c : cols)
        titles.append(c.Title);
    QuListView->setHorizontalHeaderLabels(titles);
    QuListView->setShowGrid(true);
    QuListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    QuListView->setSelectionMode(QAbstractItemView::SingleSelection);
    QuListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QuListView->verticalHeader()->hide();
    QuListView->setToolTip(qutext::kHint.toString());
    ShowCutCellsWhole(*QuListView);   // a reply, an address or a subject cut short can be read whole
    QuListView->setContextMenuPolicy(Qt::CustomContextMenu);
    PopupMenu = new QMenu(this);
    QAction *cancel = PopupMenu->addAction(qutext::kCancelItem.toString());
    // The menu item works like a double-click: it removes the selected row's item, and the cell
    // under the cursor plays no part.
    connect(cancel, &QAction::triggered, this, &TViewQuForm::QuListViewDblClick);
    connect(QuListView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu->popup(QuListView->viewport()->mapToGlobal(pos)); });
    // The row and column of the double-click are dropped. With single whole-row selection, the
    // clicked row is already the selection that QuListViewDblClick reads.
    connect(QuListView, &QTableWidget::cellDoubleClicked, this, &TViewQuForm::QuListViewDblClick);

    LabelState = new QLabel(this);
    LabelState->setObjectName(u"LabelState"_s);
    // Red plain text: status messages show as typed, and their characters are never read as
    // markup.
    LabelState->setStyleSheet(u"color: red"_s);
    LabelState->setTextFormat(Qt::PlainText);
    ShowFullTextTip(*LabelState);
    doUpdate = new QPushButton(u"Update"_s, this);
    doClose = new QPushButton(u"Close"_s, this);
    connect(doUpdate, &QPushButton::clicked, this, &TViewQuForm::UpdateList);
    connect(doClose, &QPushButton::clicked, this, &QWidget::close);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(LabelState, 1);
    bottom->addWidget(doUpdate);
    bottom->addWidget(doClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(QuListView, 1);
    layout->addLayout(bottom);

    AddHelpKey(*this, [this] { Q_EMIT helpRequested(HelpContext); });

    resize(900, 300);
    // Without a stored placement, the 900 by 300 size set just above stays.
    if (const auto p = ReadWindowPlacement(m_placement, kQueueViewerSection))
        setGeometry(p->Left, p->Top, p->Width, p->Height);
}

TViewQuForm::~TViewQuForm() = default;

void TViewQuForm::UpdateList()
{
    if (!m_queue.Active()) {
        LabelState->setText(qutext::kNotRunning.toString());
        return;   // the last rows stay
    }
    const std::vector<TMailQuItem> items = m_queue.WaitingItems();
    // Clearing the rows first drops every old item. A cell that QueueViewRow leaves unfilled
    // therefore stays empty and never shows an old value.
    QuListView->setRowCount(0);
    LabelState->setText(QueueStateText(qsizetype(items.size())));
    QuListView->setRowCount(int(items.size()));
    for (int r = 0; r < int(items.size()); ++r) {
        const QStringList texts = QueueViewRow(items[size_t(r)]);
        for (int c = 0; c < texts.size(); ++c)
            QuListView->setItem(r, c, new QTableWidgetItem(texts[c]));
    }
    const QList<QueueViewColumn> &cols = QueueViewColumns();
    // Each column is fitted to its contents, then held between its MinWidth and MaxWidth. With Min
    // 40 and Max 300, content 500 pixels wide gives 300 and content 20 wide gives 40.
    QuListView->resizeColumnsToContents();
    for (int c = 0; c < cols.size(); ++c)
        QuListView->setColumnWidth(c, qBound(cols[c].MinWidth, QuListView->columnWidth(c), cols[c].MaxWidth));
}

void TViewQuForm::QuListViewDblClick()
{
    // While the queue is stopped nothing is asked or removed.
    if (!m_queue.Active())
        return;
    const QList<QTableWidgetItem *> selected = QuListView->selectedItems();
    if (selected.isEmpty())
        return;
    // The item number is read from column 0 of the selected row, whichever cell was clicked.
    const QTableWidgetItem *first = QuListView->item(selected.first()->row(), 0);
    if (!first)
        return;
    const QString itemNr = first->text();
    // Only Yes removes the item; No, Cancel or closing the box leave the queue as it is.
    if (m_messages.Ask(qutext::kCaption.toString(), QueueDeleteQuestion(itemNr), MsgIcon::Question,
                       {MsgButton::Yes, MsgButton::No, MsgButton::Cancel})
        != MsgButton::Yes)
        return;
    LabelState->setText(m_queue.UnQueueMail(itemNr.toInt()) ? qutext::kRemoved.toString()
                                                            : qutext::kRemoveFailed.toString());
}

void TViewQuForm::closeEvent(QCloseEvent *event)
{
    // The placement is taken before the base close runs, while the window still exists. On
    // accepted closing it is deleted afterwards.
    const QRect g = geometry();
    (void)WriteWindowPlacement(m_placement, kQueueViewerSection,
                               {g.left(), g.top(), g.width(), g.height(), isMaximized()});
    QWidget::closeEvent(event);
}
