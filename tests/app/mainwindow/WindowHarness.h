// WindowHarness: a main window over a temporary folder of its own (program folder "bin", headers
// folder "hdr", "registry" settings), with its mailbox dialog and preferences, for window tests.
#pragma once

#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "IniStore.h"
#include "headerlist/HeaderListModel.h"
#include "mailhdrlist.h"
#include "mailrely.h"
#include "settings/MailboxSettings.h"
#include "settings/Preferences.h"
#include "mainwindow/mailpop3.h"
#include "mailpref.h"
#include "mailserv.h"
#include "store/ArchiveFiles.h"
#include "store/SavedHeaders.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <memory>

class WindowFolder {
public:
    WindowFolder()
    {
        QDir().mkpath(path(QStringLiteral("bin")));
        QDir().mkpath(path(QStringLiteral("hdr")));
    }
    [[nodiscard]] QString path(const QString &name) const { return QDir(m_tmp.path()).filePath(name); }
    [[nodiscard]] QString registry() const { return path(QStringLiteral("config/Tarvolin.ini")); }

    // Preferences with the headers folder set, as the tests start from.
    [[nodiscard]] PrefSettings prefs() const
    {
        PrefSettings p;
        p.PrefDirHdr = path(QStringLiteral("hdr"));
        return p;
    }
    // Mailbox "Loopback": user ann, password s3cret, on 127.0.0.1 (IPv4 only) at `port`.
    [[nodiscard]] static ServSettings loopback(int port)
    {
        ServSettings s;
        s.ServTitle = QStringLiteral("Loopback");
        s.ServAddr = QStringLiteral("127.0.0.1");
        s.ServPort = port;
        s.ServUser = QStringLiteral("ann");
        s.ServPass = QStringLiteral("s3cret");
        s.ServPop3Family = 1;
        return s;
    }
    // Writes the preferences and mailbox 1 into the registry file.
    [[nodiscard]] bool writeSettings(PrefSettings p, ServSettings s) const
    {
        IniStore reg(registry());
        return ProcIniPref(reg, true, p, path(QStringLiteral("data"))) && ProcIniServ(reg, true, 1, s);
    }
    // Settings of mailbox "Loopback" with an archive folder that holds `message` alone, listed in
    // its saved headers under `subject`: the window reads it through Open Archive, no server.
    [[nodiscard]] bool writeArchivedMessage(const QByteArray &message, const QString &subject) const
    {
        const PrefSettings p = prefs();
        ServSettings s = loopback(1);
        s.ServMailDir = path(QStringLiteral("arch"));
        if (!QDir().mkpath(s.ServMailDir))
            return false;
        const QString file = ArchiveFileName(s.ServMailDir + u'/', s.ServUser, MailArchItem, 1, false, {});
        if (!AppendArchiveRecord(file, 1, message).isEmpty())
            return false;
        TMailItem m;
        m.Uidl = QStringLiteral("u1");
        m.HdrDate = QStringLiteral("20261201-100000");
        m.HdrSubject = subject;
        m.HdrSize = qint32(message.size());
        m.BodyFName = file;
        m.Sequential = 1;
        return writeSettings(p, s)
            && SaveSavedLines(MailboxFilesFor(s, p.PrefDirHdr, path(QStringLiteral("data"))).IFileName,
                              {SavedHeaderLine(m, false)}).ok;
    }
    // The window's environment in this folder; `terminate` does nothing unless given.
    [[nodiscard]] MainFormEnv env(IMessageBoxes &messages, std::function<void()> terminate = [] {}) const
    {
        MainFormEnv e;
        e.executablePath = path(QStringLiteral("bin/tarvolin"));
        e.baseDir = path(QStringLiteral("bin"));
        e.appBaseDir = path(QStringLiteral("data"));
        e.registryFile = registry();
        e.queueViewerFile = path(QStringLiteral("config/Brovenal.ini"));
        e.messages = &messages;
        e.terminate = std::move(terminate);
        e.openUrl = [](const QUrl &) { return true; };
        return e;
    }

private:
    QTemporaryDir m_tmp;
};

// The main window with its mailbox dialog and preferences, shown.
struct WindowUnderTest {
    WindowUnderTest(const MainFormEnv &e, IMessageBoxes &messages)
        : form(e), serv(form, form.AppBaseDir(), nullptr, &form),
          pref(form.Stores()->Gen(), form.AppBaseDir(), messages, &form)
    {
        form.SetForms({&serv, &pref, nullptr, nullptr});
        form.show();
    }
    TMainForm form;
    TServForm serv;
    TPrefForm pref;
};

// Selects `rows`, relays them to `to` through the relay dialog and waits for the run to end;
// false when the dialog never showed or the run did not end.
[[nodiscard]] inline bool RelayRows(TMainForm &form, const QList<int> &rows, const QString &to)
{
    form.MBListv->clearSelection();
    for (const int row : rows)
        form.MBListv->selectionModel()->select(form.MailListModel->index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    bool answered = false;
    QTimer::singleShot(0, &form, [&] {
        TRelayForm *relay = form.RelayForm();
        if (!tvtest::pumpUntil([&] { return relay->isVisible(); }))
            return;
        relay->RelayTo->setText(to);
        relay->doSend->click();
        answered = true;
    });
    form.mmRelayMessage->trigger();
    return tvtest::pumpUntil([&] { return !form.RelayRunning(); }) && answered;
}

// Clicks "Open Mailbox" and waits for the list: true when it is shown, false when the window
// closed again (or nothing came in time).
inline bool OpenMailbox(TMainForm &form, int ms = tvtest::kPatienceMs)
{
    form.doOpen->click();
    return tvtest::pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }, ms)
        && form.DispState == DStateShowHeaders;
}
