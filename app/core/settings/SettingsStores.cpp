/*
 * Reads the settings-file switch and owns the settings stores. WindowStore picks the store for
 * each window section. Window placements are read with range checks and written with a save.
 */
#include "settings/SettingsStores.h"

#include <QDir>
#include <QFileInfo>

#include <climits>

using namespace Qt::Literals::StringLiterals;

namespace {

QString withoutQuotes(const QString &s)
{
    // Strips a pair of quotes only when both ends have one, so a lone '"' stays.
    if (s.size() >= 2 && s.startsWith(u'"') && s.endsWith(u'"'))
        return s.sliced(1, s.size() - 2);
    return s;
}

QString withSlash(const QString &dir) { return dir.endsWith(u'/') ? dir : dir + u'/'; }

} // namespace

SettingsChoice ChooseSettingsStore(const QStringList &args, const QString &baseDir,
                                   const QString &appBaseDir)
{
    SettingsChoice choice;
    // Index 1 means exactly one switch character comes first. "inifiles" (index 0) and
    // "--inifiles" (index 2) are ignored.
    if (args.isEmpty() || args[0].indexOf(u"inifiles"_s, 0, Qt::CaseInsensitive) != 1)
        return choice;
    choice.UseIniFiles = true;
    QString folder = args.size() > 1 ? withoutQuotes(args[1]) : QString();
    // For example, "x" or a relative "cfg" gives `baseDir`, and a missing absolute folder gives
    // `appBaseDir`.
    if (folder.size() < 2 || !QDir::isAbsolutePath(folder))
        folder = baseDir;
    else if (!QFileInfo(folder).isDir())
        folder = appBaseDir;
    folder = withSlash(folder);
    choice.GenIniFile = folder + u"tvgen.ini"_s;
    choice.ServIniFile = folder + u"tvserv.ini"_s;
    return choice;
}

SettingsStores::SettingsStores(const SettingsChoice &choice, const QString &registryFile,
                               const QString &queueViewerFile)
    : m_choice(choice),
      m_registry(std::make_unique<IniStore>(registryFile)),
      m_queueViewer(std::make_unique<IniStore>(queueViewerFile))
{
    // Without the switch m_gen and m_serv stay null, and Gen() and Serv() fall back to the
    // registry store.
    if (m_choice.UseIniFiles) {
        m_gen = std::make_unique<IniStore>(m_choice.GenIniFile);
        m_serv = std::make_unique<IniStore>(m_choice.ServIniFile);
    }
}

IniStore &SettingsStores::WindowStore(QStringView section)
{
    // With the switch only the main window and the send dialog move to the settings file.
    if (section.compare(kMainWindowSection, Qt::CaseInsensitive) == 0
        || section.compare(kSendFormSection, Qt::CaseInsensitive) == 0)
        return Gen();
    if (section.compare(kQueueViewerSection, Qt::CaseInsensitive) == 0)
        return QueueViewer();
    return Registry();
}

std::optional<WindowPlacement> ReadWindowPlacement(const IniStore &store, QStringView section)
{
    constexpr int kMaxExtent = 32767;   // larger values are no window a screen can show
    WindowPlacement p;
    // Missing keys read as INT_MIN or 0 and fail the range check below, so an empty section gives
    // nullopt.
    p.Left = store.ReadInteger(section, u"Left", INT_MIN);
    p.Top = store.ReadInteger(section, u"Top", INT_MIN);
    p.Width = store.ReadInteger(section, u"Width", 0);
    p.Height = store.ReadInteger(section, u"Height", 0);
    p.Maximized = store.ReadBool(section, u"Maximized", false);
    // For example, Left -40000 or Width 0 is rejected. Left -100 with Width 800 is kept.
    const auto inRange = [](int v, int lo) { return v >= lo && v <= kMaxExtent; };
    if (!inRange(p.Left, -kMaxExtent) || !inRange(p.Top, -kMaxExtent) || !inRange(p.Width, 1)
        || !inRange(p.Height, 1))
        return std::nullopt;
    return p;
}

bool WriteWindowPlacement(IniStore &store, QStringView section, const WindowPlacement &placement)
{
    store.WriteInteger(section, u"Left", placement.Left);
    store.WriteInteger(section, u"Top", placement.Top);
    store.WriteInteger(section, u"Width", placement.Width);
    store.WriteInteger(section, u"Height", placement.Height);
    store.WriteBool(section, u"Maximized", placement.Maximized);
    // All five keys are written before a single save of the file.
    return store.UpdateFile();
}
