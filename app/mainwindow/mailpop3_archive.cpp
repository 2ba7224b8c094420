// TMainForm: the archive commands: opening a mailbox's archive index in the header list, reading
// an archived message, and closing the archive, which deletes the bodies of marked entries.
#include "mainwindow/mailpop3.h"
#include "session/SessionTexts.h"

#include "AppVersion.h"
#include "store/ArchiveFiles.h"
#include "ColorButton.h"
#include "headerlist/HeaderListModel.h"
#include "MessageBoxes.h"
#include "settings/Preferences.h"
#include "debugwin.h"
#include "mailhdrlist.h"
#include "mailpref.h"
#include "mailserv.h"
#include "zepsubs1.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace {

// The compact size text of the status fields and logs: "980", "4.5K", "12M", "1.2G".
QString IntToKbyte(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes);
    static constexpr std::array<char16_t, 4> kUnits = {u'K', u'M', u'G', u'T'};
    double value = double(bytes);
    std::size_t unit = 0;
    value /= 1024;
    while (value >= 1024 && unit + 1 < kUnits.size()) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', value < 10 ? 1 : 0) + QChar(kUnits[unit]);
}

} // namespace

void TMainForm::BuildArchiveMenus(QMenu *menu, QAction *before)
{
    mmOpenArchive = new QAction(u"Open Mail &Archive"_s, this);
    mmOpenArchive->setObjectName(u"mmOpenArchive"_s);
    connect(mmOpenArchive, &QAction::triggered, this, &TMainForm::mmOpenArchiveClick);
    mmCloseArchive = new QAction(u"C&lose Mail Archive"_s, this);
    mmCloseArchive->setObjectName(u"mmCloseArchive"_s);
    connect(mmCloseArchive, &QAction::triggered, this, &TMainForm::mmCloseArchiveClick);
    mmHeaderBody = new QAction(u"&Read Message"_s, this);
    mmHeaderBody->setObjectName(u"mmHeaderBody"_s);
    mmHeaderBody->setShortcut(QKeySequence(u"Ctrl+Alt+R"_s));
    connect(mmHeaderBody, &QAction::triggered, this, &TMainForm::mmHeaderBodyClick);
    mmBodyClose = new QAction(u"&Close Message"_s, this);
    mmBodyClose->setObjectName(u"mmBodyClose"_s);
    mmBodyClose->setShortcut(QKeySequence(u"Ctrl+Alt+M"_s));
    connect(mmBodyClose, &QAction::triggered, this, &TMainForm::mmBodyCloseClick);
    menu->insertActions(before, {mmOpenArchive, mmCloseArchive, mmHeaderBody, mmBodyClose});
    menu->insertSeparator(before);

    connect(MBListv, &QTableView::doubleClicked, this, [this] {
        if (DispState == DStateShowArchHdrs && !m_archiveBusy)
            ReadArchBody();
    });
}

void TMainForm::SetArchiveOpts()
{
    if (!mmOpenArchive)
        return;
    // The commands are offered for a mailbox that has an archive index; an open archive keeps
    // them while the mailbox dialog reads other settings.
    const bool shown = m_files.ArchiveExists || ArchiveFlag;
    mmOpenArchive->setVisible(shown);
    mmCloseArchive->setVisible(shown);
    mmOpenArchive->setEnabled(DispState == DStateNone && !m_archiveBusy);
    if (!ArchiveFlag)
        mmCloseArchive->setEnabled(false);
}

void TMainForm::mmOpenArchiveClick()
{
    if (m_archiveBusy || ArchiveFlag || DispState != DStateNone)
        return;   // a mailbox or the archive is open, or an open is already running
    if (m_gate.Admit(TCmdKind::Work) != TGateVerdict::Run)
        return;   // something runs, or the program is ending
    const CommandGate::Scope busy(m_gate);   // reading the index runs events
    if (DebugFromPrefs() && m_debug)
        m_debug->Present(false);

    if (!m_files.DirProblem.isEmpty()) {
        const QString why = u"Failed to Open Archive, "_s + m_files.DirProblem;
        PopStatus->setText(why);
        AddDebugTime(why);
        return;
    }
    ArchiveBrowser::Settings settings;
    settings.iFileName = m_files.IFileName;
    settings.servMailDir = m_servForm ? m_servForm->ServMailDir->text() : QString();
    settings.oldMailColour = m_prefForm ? m_prefForm->PrefColorOldMail->Color() : ColorFromStored(0x99FFFF);
    settings.deleteColour = m_prefForm ? m_prefForm->PrefColorDeleteMail->Color() : ColorFromStored(0x3333FF);
    settings.skipConfirm = m_prefForm && m_prefForm->PrefSkipConf->isChecked();

    ArchiveBrowser::Hooks hooks;
    hooks.log = [this](const QString &text) { AddDebugTime(text); };
    hooks.status = [this](const QString &text) { PopStatus->setText(text); };
    hooks.processMessages = [] { QCoreApplication::processEvents(); };
    // Exit ends a deletion like the stop button: the index then stays as it was.
    hooks.stopRequested = [this] { return StopFlag || m_exiting || m_gate.Cancelled(); };
    hooks.ask = [this](const QString &question) {
        switch (m_env.messages->Ask(kAppTitle.toString(), question, MsgIcon::Question,
                                    {MsgButton::Yes, MsgButton::No, MsgButton::Cancel})) {
        case MsgButton::Yes: return ArchiveBrowser::Answer::Yes;
        case MsgButton::No: return ArchiveBrowser::Answer::No;
        default: return ArchiveBrowser::Answer::Cancel;   // a box closed without a choice
        }
    };
    hooks.deleteStarted = [this] { doClose->setText(u"Stop Delete"_s); };
    hooks.redrawRow = [this](int index) { ArchiveItemDeleted(index); };
    hooks.sizeText = IntToKbyte;

    auto archive = std::make_unique<ArchiveBrowser>(std::move(settings), std::move(hooks));
    m_archiveBusy = true;
    SetArchiveOpts();
    const bool opened = archive->Open();
    m_archiveBusy = false;
    if (!opened || m_exiting) {
        SetArchiveOpts();
        return;
    }

    m_archive = std::move(archive);
    ArchiveFlag = true;
    MailListModel->SetMailItems(m_archive->MailItems());
    MailTot = MailListModel->MailTot();
    MBListv->setVisible(true);
    doClose->setEnabled(true);
    mmCloseArchive->setEnabled(true);
    DispState = DStateShowArchHdrs;
    PrepareArchiveFilters();
    SetReadBodyOpts();
    PopItems->setText(m_archive->ItemsText());
    PopSize->setText(m_archive->SizeText());
}

void TMainForm::ArchiveItemDeleted(int index)
{
    const auto &items = m_archive->MailItems();
    TMailItem *item = MailListModel->Item(index);
    if (!item || index < 0 || std::size_t(index) >= items.size())
        return;
    item->MState = items[std::size_t(index)].MState;
    MailListModel->ItemChanged(index);
}

void TMainForm::mmCloseArchiveClick()
{
    if (!ArchiveFlag || !m_archive || m_archiveBusy)
        return;   // a second close while bodies are being deleted starts nothing
    if (m_gate.Admit(TCmdKind::Work) != TGateVerdict::Run)
        return;   // something runs, or the program is ending
    const CommandGate::Scope busy(m_gate);   // the deletion of bodies runs events
    if (DispState == DStateShowArchBody)
        CloseArchBody();
    StopFlag = false;
    // The marks were set in the list: the close works on what the user sees.
    m_archive->MailItems() = MailListModel->MailItems();

    m_archiveBusy = true;
    mmCloseArchive->setEnabled(false);
    SetArchiveOpts();
    const ArchiveBrowser::CloseResult result = m_archive->Close();
    m_archiveBusy = false;
    if (result == ArchiveBrowser::CloseResult::Cancelled) {
        mmCloseArchive->setEnabled(true);
        DispState = DStateShowArchHdrs;
        SetReadBodyOpts();
        return;
    }

    ArchiveFlag = false;
    StopFlag = false;
    DispState = DStateNone;
    SetReadBodyOpts();
    doClose->setText(sessiontext::kCloseCaption.toString());
    doClose->setEnabled(false);
}

bool TMainForm::ArchiveCloseCommand()
{
    if (!ArchiveFlag)
        return false;
    if (m_archiveBusy) {   // "Stop Delete"
        StopFlag = true;
        AddDebugTime(u"Stop Headers Button Pressed"_s);
        doClose->setEnabled(false);
        return true;
    }
    mmCloseArchiveClick();
    return true;
}

void TMainForm::ReadArchBody()
{
    mmHeaderBodyClick();   // an archived message is read like any other, in the chosen format
}

void TMainForm::CloseArchBody()
{
    if (DispState == DStateShowArchBody)
        mmBodyCloseClick();
}
