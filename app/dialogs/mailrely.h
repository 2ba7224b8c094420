// mailrely: the relay dialog TRelayForm, which asks for the address to relay messages to.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class TAddrForm;

// The relay dialog (modal): "&Send Email" closes it with OK, "&Close" with Cancel.
class TRelayForm : public QDialog {
    Q_OBJECT
public:
    // `book` is the address book "To" picks from; `mainWindow` places both dialogs.
    TRelayForm(TAddrForm &book, QWidget &mainWindow);
    ~TRelayForm() override;

    // Places the dialog 20 pixels right of and below the main window's top-left corner.
    void PlaceBeside();

    QLineEdit *RelayTo = nullptr;
    QPushButton *doMailTo = nullptr;
    QPushButton *doSend = nullptr;
    QPushButton *doCancel = nullptr;

private:
    void doMailToClick();

    TAddrForm &m_book;
    QWidget &m_mainWindow;
};
