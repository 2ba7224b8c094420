// TMainForm: the header filters. The window owns the filters, the blocked-domain list, the
// extractor it plugs into the mailbox session and the spam filter dialog; it hands them the
// settings of each opening and runs the recheck command over the header list.
#include "mainwindow/mailpop3.h"

#include "ExceptionText.h"
#include "MainFormRecheckView.h"

#include "store/ArchiveSession.h"
#include "headers/FilteringHeaderExtractor.h"
#include "headers/HeaderFilters.h"
#include "headerlist/HeaderListModel.h"
#include "session/MailboxSession.h"
#include "MessageBoxes.h"
#include "mailpref.h"
#include "mailserv.h"
#include "mailspam.h"
#include "zepsuba.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>

#include <exception>
#include <functional>

using namespace Qt::Literals::StringLiterals;

// The archive of new mail while a mailbox that archives is open: its sequence file, the
// session's records and index lines, and the extractor's step over them.
struct NewMailArchive {
    NewMailArchive(const SessionSetup &setup, LogFn log)
        : Sequence(setup.Files.CFileName, log, [](int ms) { sysDelay(quint32(ms)); }),
          Session({setup.Serv.ServUser, setup.Serv.ServMailDir, setup.Serv.ServPop3Archive,
                   setup.Files.IFileName, setup.Serv.ServAddr},
                  Sequence, log),
          Step(Session)
    {
    }
    SequenceFile Sequence;
    ArchiveSession Session;
    ArchiveSessionStep Step;
};

struct FilterBinding {
    BlockedDomains Blocked;
    HeaderFilters Filters{Blocked};
    FilteringHeaderExtractor Extractor{Filters};
    TSpamForm *SpamForm = nullptr;   // owned by the window
    bool DelInvAddr = false;         // of the mailbox opened last
    bool DelSpam = false;
    std::unique_ptr<NewMailArchive> Archive;   // while a mailbox that archives is open
};

void TMainForm::FilterBindingDeleter::operator()(FilterBinding *binding) const
{
    delete binding;
}

IHeaderExtractor &TMainForm::SessionExtractor()
{
    if (!m_filterBinding)
        m_filterBinding.reset(new FilterBinding);
    return m_filterBinding->Extractor;
}

void TMainForm::BindFilters()
{
    if (!m_stores || (m_filterBinding && m_filterBinding->SpamForm))
        return;   // a second instance ends before it has settings
    (void)SessionExtractor();
    FilterBinding &fb = *m_filterBinding;

    // The spam dialog reads its stored lists at creation (ProcIniSpam) and hands them to the
    // filters, so the first session already uses them.
    fb.SpamForm = new TSpamForm(m_stores->Gen(), fb.Filters, *m_env.messages, this);
    connect(fb.SpamForm, &TSpamForm::helpRequested, this, &TMainForm::ShowHelp);

    fb.Extractor.OnDebug = [this](const QString &text) { AddDebug(text); };
    fb.Extractor.OnRepaint = [this](int index) {
        if (index >= 0)
            MailListModel->ItemChangedLater(index);   // one repaint per event-loop turn
    };

    mmSpam = new QAction(u"&Spam Filters"_s, this);
    mmSpam->setObjectName(u"mmSpam"_s);
    connect(mmSpam, &QAction::triggered, this, &TMainForm::mmSpamClick);
    if (QMenu *options = MenuTitled(u"&Options"_s))
        options->insertAction(mmDebugWindow, mmSpam);
    else
        addAction(mmSpam);

    mmRecheckforSpam = new QAction(u"Rechec&k All for Spam"_s, this);
    mmRecheckforSpam->setObjectName(u"mmRecheckforSpam"_s);
    mmRecheckforSpam->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    connect(mmRecheckforSpam, &QAction::triggered, this, &TMainForm::mmRecheckforSpamClick);
    if (QMenu *mailbox = MenuTitled(u"&Mailbox"_s))
        mailbox->addAction(mmRecheckforSpam);
    else
        addAction(mmRecheckforSpam);
    SetFilterOpts();
}

// The settings of the mailbox (or archive) being opened; false when the blocked-domain list
// exists but cannot be read. That is the unhandled-error case: the user chooses in the error box.
static bool configureFilters(FilterBinding &fb, const PrefSettings &pref, const ServSettings &serv,
                             TMainForm &form)
{
    fb.DelInvAddr = serv.ServDelInvAddr;
    fb.DelSpam = serv.ServDelSpam;
    fb.Extractor.Configure(pref, serv);
    if (!serv.ServDelSpam)
        return true;
    try {
        fb.Blocked.Load(pref.PrefDirHdr, [&form](const QString &text) { form.AddDebugTime(text); });
    } catch (const std::exception &e) {
        form.ApplicationError(ExceptionText(e));
        return false;
    }
    return true;
}

bool TMainForm::PrepareFilters(SessionSetup &setup)
{
    if (!m_filterBinding || !m_filterBinding->SpamForm)
        return true;   // a second instance, which ends before it opens anything
    FilterBinding &fb = *m_filterBinding;
    setup.NonLatinTest = fb.Filters.NonLatin();
    setup.SpamListLines = int(fb.SpamForm->SpamLines().size());
    // The mailbox is not opened with a filter missing.
    if (!configureFilters(fb, setup.Pref, setup.Serv, *this))
        return false;
    fb.Extractor.SetArchive(nullptr);
    fb.Archive.reset();
    if (setup.Serv.ServPop3Archive > 0 && !setup.Files.CFileName.isEmpty()) {
        fb.Archive = std::make_unique<NewMailArchive>(setup, [this](const QString &text) { AddDebugTime(text); });
        fb.Extractor.SetArchive(&fb.Archive->Step);
    }
    return true;
}

void TMainForm::EndHeaderArchiving()
{
    if (m_filterBinding && m_filterBinding->Archive)
        m_filterBinding->Archive->Session.EndHeaderReading();   // the index lines collected so far
}

QString TMainForm::ArchiveProblem() const
{
    if (!m_filterBinding || !m_filterBinding->Archive)
        return {};
    return m_filterBinding->Archive->Session.WriteProblem();
}

void TMainForm::ReleaseArchiving()
{
    if (!m_filterBinding || !m_filterBinding->Archive)
        return;
    m_filterBinding->Extractor.SetArchive(nullptr);
    m_filterBinding->Archive.reset();
}

void TMainForm::PrepareArchiveFilters()
{
    if (!m_filterBinding)
        return;
    // The archive belongs to the mailbox selected in the mailbox dialog; it is already open, so
    // an unreadable list only leaves the recheck without it.
    (void)configureFilters(*m_filterBinding, m_prefForm ? m_prefForm->Values() : PrefSettings{},
                           m_servForm ? m_servForm->Settings() : ServSettings{}, *this);
}

void TMainForm::SetFilterOpts()
{
    if (!m_filterBinding || !mmRecheckforSpam)
        return;
    const FilterBinding &fb = *m_filterBinding;
    mmRecheckforSpam->setEnabled((DispState == DStateShowHeaders || DispState == DStateShowArchHdrs)
                                 && (fb.DelInvAddr || fb.DelSpam));
}

void TMainForm::mmSpamClick()
{
    if (!m_filterBinding || !m_filterBinding->SpamForm)
        return;
    TSpamForm &form = *m_filterBinding->SpamForm;
    if (m_prefForm) {
        const PrefSettings pref = m_prefForm->Values();
        form.SetColours(ColorFromStored(pref.PrefColorSpamMail), ColorFromStored(pref.PrefColorWhiteMail));
    }
    form.PlaceBeside(*this);
    form.exec();   // showing disables OK until something changes
}

void TMainForm::mmRecheckforSpamClick()
{
    if (!m_filterBinding || (DispState != DStateShowHeaders && DispState != DStateShowArchHdrs))
        return;
    if (m_gate.Admit(TCmdKind::Work) != TGateVerdict::Run)
        return;   // something runs, or the program is ending
    const CommandGate::Scope busy(m_gate);   // the recheck runs events between its rows
    RecheckState state;
    state.dispState = DispState;
    state.connected = PopConnected();
    state.mailState = RelayRunning() ? MStatePendRelay : MStateNone;   // no recheck during a relay
    TMainFormRecheckView view(*this, mmRecheckforSpam);
    (void)m_filterBinding->Filters.RecheckAll(state, view);
    SetFilterOpts();   // the command enabled its item again; the state may have changed meanwhile
}

void TMainForm::ApplyFilterKeys(const PrefSettings &pref)
{
    // The spam filter dialog checks rules on the custom header keys before any mailbox is opened.
    if (m_filterBinding)
        m_filterBinding->Filters.SetExtraKeys(ExtraHdrKeysFrom(pref));
}
