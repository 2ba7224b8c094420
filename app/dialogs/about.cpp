/*
 * Builds the About dialog in code: an icon taken from the current style sits beside a bold,
 * enlarged product name and a wrapped description. Below them are a short read-only box with the
 * release text and the system's version text, and an OK button that accepts the dialog.
 */
#include "about.h"

#include "AppVersion.h"
#include "zepsubs1.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

TAboutBox::TAboutBox(QWidget *parent) : QDialog(parent)
{
    setObjectName(u"AboutBox"_s);
    setWindowTitle(u"About Tarvolin "_s);

    ProgramIcon = new QLabel(this);
    ProgramIcon->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(48, 48));
    ProductName = new QLabel(kAppTitle.toString(), this);
    QFont f = ProductName->font();
    f.setBold(true);
    // The name is 1.3 times the default size, for example 9 pt becomes 11.7 pt.
    f.setPointSizeF(f.pointSizeF() * 1.3);
    ProductName->setFont(f);
    Comments = new QLabel(
        u"Keeps POP3 mailboxes clean on the server: reads the headers of waiting mail without "
        u"taking it away, finds stuck, misleading and spam messages and deletes the marked ones "
        u"when the mailbox is closed."_s,
        this);
    Comments->setWordWrap(true);
    TextInfo = new QPlainTextEdit(this);
    TextInfo->setObjectName(u"TextInfo"_s);
    TextInfo->setReadOnly(true);
    TextInfo->setPlainText(kReleaseText.toString() + u'\n' + GetOSVersion());
    TextInfo->setMaximumHeight(80);
    OKButton = new QPushButton(u"&OK"_s, this);
    // As the dialog's default button, OK is also triggered by Enter.
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    auto *top = new QHBoxLayout;
    top->addWidget(ProgramIcon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->addWidget(ProductName);
    texts->addWidget(Comments);
    top->addLayout(texts, 1);
    auto *lay = new QVBoxLayout(this);
    lay->addLayout(top);
    lay->addWidget(TextInfo);
    lay->addWidget(OKButton, 0, Qt::AlignHCenter);
    resize(460, 260);
}
