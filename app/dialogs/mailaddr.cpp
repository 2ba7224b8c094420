// TAddrForm: the list of entries, editing a row and keeping the book.
#include "mailaddr.h"

#include "HelpKey.h"
#include "IniStore.h"
#include "sending/SendMailCheck.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

// The store is held by reference, so it must outlive the dialog. The book is read only when the
// dialog is shown.
TAddrForm::TAddrForm(IniStore &store, QWidget *parent) : QDialog(parent), m_store(store)
{
    setObjectName(u"AddrForm"_s);
    setWindowTitle(u"Tarvolin - Address Book"_s);
    buildControls();
}

TAddrForm::~TAddrForm() = default;

void TAddrForm::buildControls()
{
    AddrList = new QTableWidget(0, 2, this);
    AddrList->setObjectName(u"AddrList"_s);
    AddrList->setHorizontalHeaderLabels({u"Name"_s, u"Email Address"_s});
    AddrList->setColumnWidth(0, 165);
    AddrList->setColumnWidth(1, 180);
    AddrList->setShowGrid(true);
    AddrList->setSelectionBehavior(QAbstractItemView::SelectRows);
    AddrList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Cells are never edited in place; changes go through the two line edits and Update.
    AddrList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    AddrList->verticalHeader()->hide();
    AddrList->setMinimumSize(370, 260);

    NewName = new QLineEdit(this);
    NewName->setObjectName(u"NewName"_s);
    NewAddr = new QLineEdit(this);
    NewAddr->setObjectName(u"NewAddr"_s);
    doOK = new QPushButton(u"&OK"_s, this);
    doUpdate = new QPushButton(u"&Update"_s, this);
    doCancel = new QPushButton(u"&Close"_s, this);
    doHelp = new QPushButton(u"&Help"_s, this);
    // Without auto-default, Enter in a line edit presses neither OK nor Update.
    for (QPushButton *b : {doOK, doUpdate, doCancel, doHelp})
        b->setAutoDefault(false);
    LabelStatus = new QLabel(this);
    LabelStatus->setObjectName(u"LabelStatus"_s);
    LabelStatus->setWordWrap(true);

    auto *edits = new QGridLayout;
    edits->addWidget(new QLabel(u"Name"_s, this), 0, 0);
    edits->addWidget(NewName, 0, 1);
    edits->addWidget(new QLabel(u"Email"_s, this), 1, 0);
    edits->addWidget(NewAddr, 1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(doOK);
    buttons->addWidget(doUpdate);
    buttons->addWidget(doCancel);
    buttons->addWidget(doHelp);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(AddrList);
    layout->addLayout(edits);
    layout->addLayout(buttons);
    layout->addWidget(LabelStatus);

    connect(AddrList, &QTableWidget::itemSelectionChanged, this, &TAddrForm::AddrListClick);
    connect(AddrList, &QTableWidget::cellDoubleClicked, this, &TAddrForm::doOKClick);
    // textEdited fires only for typing, not for setText, so filling the edits from a row does not
    // enable Update.
    connect(NewName, &QLineEdit::textEdited, this, &TAddrForm::Changed);
    connect(NewAddr, &QLineEdit::textEdited, this, &TAddrForm::Changed);
    connect(doUpdate, &QPushButton::clicked, this, &TAddrForm::doUpdateClick);
    connect(doOK, &QPushButton::clicked, this, &TAddrForm::doOKClick);
    connect(doCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(doHelp, &QPushButton::clicked, this, [this] { Q_EMIT helpRequested(kAddrFormHelpContext); });
    AddHelpKey(*this, *doHelp);
}

// A read always reports true; only a write can fail, and then WriteAddrBook's result is returned.
bool TAddrForm::ProcIniAddr(bool xupdate)
{
    if (xupdate)
        return WriteAddrBook(m_store, m_book);
    m_book = ReadAddrBook(m_store);
    return true;
}

void TAddrForm::LoadAddrList()
{
    (void)ProcIniAddr(false);
    if (m_book.isEmpty()) {
        // An empty book gets the default entry before the rows are filled, so the list always has
        // at least one row from it.
        m_book.append(kAddrDefaultEntry.toString());
        (void)ProcIniAddr(true);   // a read-only store keeps the entry for this run
    }
    fillRows(AddrBookRows(m_book));
}

void TAddrForm::fillRows(const QList<AddrRow> &rows)
{
    // The blocker keeps AddrListClick from running while the rows are replaced.
    const QSignalBlocker quiet(AddrList);
    AddrList->clearContents();
    AddrList->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        AddrList->setItem(r, 0, new QTableWidgetItem(rows[r].Name));
        AddrList->setItem(r, 1, new QTableWidgetItem(rows[r].Addr));
    }
}

QList<AddrRow> TAddrForm::rows() const
{
    QList<AddrRow> result;
    for (int r = 0; r < AddrList->rowCount(); ++r) {
        const QTableWidgetItem *name = AddrList->item(r, 0);
        const QTableWidgetItem *addr = AddrList->item(r, 1);
        // A cell without an item reads as an empty string instead of failing.
        result.append({name ? name->text() : QString(), addr ? addr->text() : QString()});
    }
    return result;
}

QList<int> TAddrForm::SelectedRows() const
{
    QList<int> result;
    for (const QModelIndex &index : AddrList->selectionModel()->selectedRows())
        result.append(index.row());
    // Qt gives the selected rows in no guaranteed order, so they are sorted from the top.
    std::sort(result.begin(), result.end());
    return result;
}

void TAddrForm::PlaceBeside(const QWidget &mainWindow)
{
    move(mainWindow.x() + 20, mainWindow.y() + 20);
}

int TAddrForm::ExecFor(QWidget &opener, const QWidget &mainWindow)
{
    QWidget *const owner = parentWidget();
    // Passing the current window flags keeps the dialog a separate window while its parent
    // changes.
    setParent(&opener, windowFlags());
    PlaceBeside(mainWindow);
    const int result = exec();
    setParent(owner, windowFlags());   // hidden again: the book belongs to its usual owner
    opener.activateWindow();
    return result;
}

void TAddrForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    LoadAddrList();
    const int last = AddrList->rowCount() - 1;
    {
        const QSignalBlocker quiet(AddrList);
        AddrList->clearSelection();
        // Selection signals are blocked here, so choosing the last row does not fill the edits.
        AddrList->selectRow(last);
    }
    // With three rows, last is 2 and an Update without another choice rewrites row 2.
    AddrSelOpt = last;
    // The blank row chosen for a new entry lies below the entries: the list opens at its top,
    // where they are (once laid out, the view would scroll to the chosen row).
    AddrList->scrollToTop();
    // The zero-delay call scrolls again after layout, when the view would otherwise have scrolled
    // to the chosen row.
    QTimer::singleShot(0, AddrList, [list = AddrList] { list->scrollToTop(); });
    NewName->clear();
    NewAddr->clear();
    doUpdate->setEnabled(false);
    LabelStatus->clear();
}

void TAddrForm::AddrListClick()
{
    const QList<int> selected = SelectedRows();
    // Only a single selected row fills the edits; a multiple selection leaves them as they are.
    if (selected.size() != 1)
        return;
    AddrSelOpt = selected.first();
    const AddrRow row = rows().value(AddrSelOpt);
    NewName->setText(row.Name);
    NewAddr->setText(row.Addr);
    doUpdate->setEnabled(false);
}

void TAddrForm::Changed()
{
    doUpdate->setEnabled(true);
}

void TAddrForm::doUpdateClick()
{
    // With AddrSelOpt at -1 after a saved update, Update does nothing until a row is chosen.
    if (AddrSelOpt < 0 || AddrSelOpt >= AddrList->rowCount())
        return;
    QList<AddrRow> all = rows();
    all[AddrSelOpt] = {NewName->text(), NewAddr->text()};
    SortAddrRows(all);
    // The previous book is kept so it can be restored if the write fails.
    const QStringList before = m_book;
    m_book = AddrBookFromRows(all);
    if (!ProcIniAddr(true)) {
        // Nothing changed: the list, the typed entry and "Update" stay for another try, and the
        // store holds the book its file holds (a later save of other settings must not write
        // the refused one behind the user's back).
        m_book = before;
        SetAddrBook(m_store, m_book);
        LabelStatus->setText(AddrBookNotSaved(m_store.writeError()));
        QApplication::beep();
        return;
    }
    LabelStatus->clear();
    // After a successful write the list is reloaded and the edits emptied. AddrSelOpt becomes -1,
    // so the next Update needs a new row choice.
    LoadAddrList();
    NewName->clear();
    NewAddr->clear();
    doUpdate->setEnabled(false);
    AddrSelOpt = -1;
}

void TAddrForm::doOKClick()
{
    // Unsaved edits turn OK into Update. A double-click then also updates instead of closing.
    if (doUpdate->isEnabled()) {
        doUpdateClick();   // the edits are applied first; the dialog stays open
        return;
    }
    const QList<int> selected = SelectedRows();
    // The caller reads AddrSelOpt after exec: the topmost selected row, or -1 when none is
    // selected.
    AddrSelOpt = selected.isEmpty() ? -1 : selected.first();
    accept();
}
