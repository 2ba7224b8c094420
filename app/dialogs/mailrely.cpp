// TRelayForm: the relay address, typed or taken from the address book.
#include "mailrely.h"

#include "mailaddr.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

// Modal, owned by the main window. Send accepts and Close rejects, and the caller reads RelayTo
// after the dialog returns.
TRelayForm::TRelayForm(TAddrForm &book, QWidget &mainWindow)
    : QDialog(&mainWindow), m_book(book), m_mainWindow(mainWindow)
{
    setObjectName(u"RelayForm"_s);
    setWindowTitle(u"Relay Mail to Another Account"_s);
    RelayTo = new QLineEdit(this);
    RelayTo->setObjectName(u"RelayTo"_s);
    RelayTo->setMinimumWidth(320);
    doMailTo = new QPushButton(u"To"_s, this);
    doSend = new QPushButton(u"&Send Email"_s, this);
    doCancel = new QPushButton(u"&Close"_s, this);
    // With auto-default off on To and Close, Enter in the address field can neither open the
    // address book nor close the dialog.
    doMailTo->setAutoDefault(false);
    doCancel->setAutoDefault(false);

    auto *to = new QHBoxLayout;
    to->addWidget(doMailTo);
    to->addWidget(RelayTo, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(doSend);
    buttons->addWidget(doCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(u"Relay the selected message(s) to:"_s, this));
    layout->addLayout(to);
    layout->addLayout(buttons);

    connect(doMailTo, &QPushButton::clicked, this, &TRelayForm::doMailToClick);
    connect(doSend, &QPushButton::clicked, this, &QDialog::accept);
    connect(doCancel, &QPushButton::clicked, this, &QDialog::reject);
    PlaceBeside();
}

TRelayForm::~TRelayForm() = default;

void TRelayForm::PlaceBeside()
{
    move(m_mainWindow.x() + 20, m_mainWindow.y() + 20);
}

void TRelayForm::doMailToClick()
{
    // The address book opens over this dialog. Only an accepted choice whose AddrSelOpt indexes an
    // existing entry replaces the typed address; -1 or a row past the end leaves the field
    // unchanged.
    if (m_book.ExecFor(*this, m_mainWindow) != QDialog::Accepted)
        return;
    const int sel = m_book.AddrSelOpt;
    if (sel >= 0 && sel < m_book.AddrBook().size())
        RelayTo->setText(m_book.AddrBook().at(sel));
}
