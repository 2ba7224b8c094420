// mailaddr: the address book TAddrForm, from which the send and relay dialogs pick addresses and
// which keeps the book in the settings as "AddrList".
#pragma once

#include "sending/AddressBook.h"

#include <QDialog>
#include <QStringList>

class IniStore;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The address book dialog (modal). It lives as long as the main window; the book it holds is
// the one last loaded.
class TAddrForm : public QDialog {
    Q_OBJECT
public:
    // `store` is the general settings store (the "registry" file or tvgen.ini).
    explicit TAddrForm(IniStore &store, QWidget *parent = nullptr);
    ~TAddrForm() override;

    // Reads (false) or writes (true) the book; false when the file could not be written.
    bool ProcIniAddr(bool xupdate);
    // Reads the book and fills the list (with the default entry when the book is empty).
    void LoadAddrList();
    // Places the dialog 20 pixels right of and below a window's top-left corner.
    void PlaceBeside(const QWidget &mainWindow);
    // Shows the book modally beside the main window, owned for the while by `opener` (the window
    // whose command opened it), which stays under it and has the keyboard again when it closes.
    int ExecFor(QWidget &opener, const QWidget &mainWindow);

    // The book's entries as stored (AddrBook).
    [[nodiscard]] const QStringList &AddrBook() const { return m_book; }
    // The rows selected, from the top.
    [[nodiscard]] QList<int> SelectedRows() const;
    // The row last chosen; -1 when none (AddrSelOpt).
    int AddrSelOpt = -1;

    QTableWidget *AddrList = nullptr;
    QLineEdit *NewName = nullptr;
    QLineEdit *NewAddr = nullptr;
    QPushButton *doOK = nullptr;
    QPushButton *doUpdate = nullptr;
    QPushButton *doCancel = nullptr;
    QPushButton *doHelp = nullptr;
    // Says when an update could not be saved; empty otherwise.
    QLabel *LabelStatus = nullptr;

Q_SIGNALS:
    void helpRequested(int context);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildControls();
    void AddrListClick();
    void Changed();
    void doUpdateClick();
    void doOKClick();
    void fillRows(const QList<AddrRow> &rows);
    [[nodiscard]] QList<AddrRow> rows() const;

    IniStore &m_store;
    QStringList m_book;
};
