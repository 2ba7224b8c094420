// The offscreen main window the message view benchmarks read one archived message in, and the
// process's memory as they report it.
#pragma once

#include "IniStore.h"
#include "MessageBoxes.h"
#include "mainwindow/mailpop3.h"
#include "mailhdrlist.h"
#include "mailpref.h"
#include "mailserv.h"
#include "settings/MailboxSettings.h"
#include "settings/Preferences.h"
#include "store/ArchiveFiles.h"
#include "store/SavedHeaders.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <memory>
#include <optional>

class BenchSilentBoxes final : public IMessageBoxes {
public:
    MsgButton Ask(const QString &, const QString &, MsgIcon, const QList<MsgButton> &buttons) override
    {
        return buttons.isEmpty() ? MsgButton::None : buttons.first();
    }
    void Beep() override {}
};

// The process's peak resident size so far, in MiB.
inline double BenchPeakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// The process's resident size now, in MiB.
inline double BenchResidentMb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

// A temporary settings folder whose mailbox's archive holds `message` alone, and the main window
// on it, shown 900 x 700 with the archive open and the message's row selected.
class BenchArchiveWindow {
public:
    // False when the files could not be written or the archive did not open.
    [[nodiscard]] bool Open(const QByteArray &message)
    {
        using namespace Qt::Literals::StringLiterals;
        const auto path = [this](const QString &name) { return QDir(m_tmp.path()).filePath(name); };
        for (const QString &dir : {u"bin"_s, u"hdr"_s, u"arch"_s})
            QDir().mkpath(path(dir));
        PrefSettings p;
        p.PrefDirHdr = path(u"hdr"_s);
        ServSettings s;
        s.ServTitle = u"Bench"_s;
        s.ServAddr = u"127.0.0.1"_s;
        s.ServUser = u"ann"_s;
        s.ServMailDir = path(u"arch"_s);
        {
            IniStore reg(path(u"config/Tarvolin.ini"_s));
            if (!ProcIniPref(reg, true, p, path(u"data"_s)) || !ProcIniServ(reg, true, 1, s))
                return false;
        }
        const QString file = ArchiveFileName(s.ServMailDir + u'/', s.ServUser, MailArchItem, 1, false, {});
        if (!AppendArchiveRecord(file, 1, message).isEmpty())
            return false;
        TMailItem m;
        m.Uidl = u"u1"_s;
        m.HdrDate = u"20261212-141000"_s;
        m.HdrSubject = u"the big one"_s;
        m.HdrSize = qint32(message.size());
        m.BodyFName = file;
        m.Sequential = 1;
        if (!SaveSavedLines(MailboxFilesFor(s, p.PrefDirHdr, path(u"data"_s)).IFileName,
                            {SavedHeaderLine(m, false)}).ok)
            return false;
        MainFormEnv env;
        env.executablePath = path(u"bin/tarvolin"_s);
        env.baseDir = path(u"bin"_s);
        env.appBaseDir = path(u"data"_s);
        env.registryFile = path(u"config/Tarvolin.ini"_s);
        env.queueViewerFile = path(u"config/Brovenal.ini"_s);
        env.messages = &m_boxes;
        env.terminate = [] {};
        env.openUrl = [](const QUrl &) { return true; };
        m_form = std::make_unique<TMainForm>(env);
        m_serv = std::make_unique<TServForm>(*m_form, m_form->AppBaseDir(), nullptr, m_form.get());
        m_pref = std::make_unique<TPrefForm>(m_form->Stores()->Gen(), m_form->AppBaseDir(), m_boxes, m_form.get());
        m_form->SetForms({m_serv.get(), m_pref.get(), nullptr, nullptr});
        m_form->resize(900, 700);
        m_form->show();
        QApplication::processEvents();
        return m_form->mmOpenArchive->isVisible();
    }
    // Opens the archive (after the display format is chosen) and selects the message.
    void OpenArchive()
    {
        m_form->mmOpenArchive->trigger();
        QApplication::processEvents();
        m_form->MBListv->selectRow(0);
    }
    [[nodiscard]] TMainForm &Form() { return *m_form; }

private:
    QTemporaryDir m_tmp;
    BenchSilentBoxes m_boxes;
    std::unique_ptr<TMainForm> m_form;
    std::unique_ptr<TServForm> m_serv;   // children of the window: released before it
    std::unique_ptr<TPrefForm> m_pref;
};
