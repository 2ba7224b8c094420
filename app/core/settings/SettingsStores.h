// SettingsStores: where the settings live (the "registry" file or the two settings files).
#pragma once

#include "IniStore.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The outcome of the command line's settings-file switch.
struct SettingsChoice {
    bool UseIniFiles = false;
    QString GenIniFile;    // ".../tvgen.ini" with the switch, else empty
    QString ServIniFile;   // ".../tvserv.ini" with the switch, else empty
};

// Reads the settings-file switch from the program's arguments (without the program's name).
// The first argument counts when "inifiles" first appears, ignoring case, right after one switch
// character ("-inifiles", "/IniFiles", "-inifilesX"). Its folder is the second argument without
// surrounding quotes, kept as typed: shorter than 2 characters or not an absolute path gives the
// program's folder `baseDir`; an absolute path that is not an existing folder gives the per-user
// data folder `appBaseDir`.
[[nodiscard]] SettingsChoice ChooseSettingsStore(const QStringList &args, const QString &baseDir,
                                                 const QString &appBaseDir);

// Section names of the stores.
inline constexpr QStringView kPrefsSection = u"Prefs";
inline constexpr QStringView kMainWindowSection = u"Main";
inline constexpr QStringView kDebugWindowSection = u"Debug";
inline constexpr QStringView kSendFormSection = u"SendForm";
inline constexpr QStringView kPartFormSection = u"PartForm";
inline constexpr QStringView kQueueViewerSection = u"MailquForm";   // in the "Brovenal" store

// Owns the open stores. Without the switch the "registry" file serves as general and mailbox
// store too; with it, "tvgen.ini" holds the preferences and the main and send windows'
// placement, "tvserv.ini" the mailboxes, and the registry keeps the other windows' placement.
class SettingsStores {
public:
    // `registryFile` and `queueViewerFile` stand in for the program's registry key and for
    // the "Brovenal" key (RegistryFileName gives both).
    SettingsStores(const SettingsChoice &choice, const QString &registryFile,
                   const QString &queueViewerFile);

    [[nodiscard]] bool UseIniFiles() const { return m_choice.UseIniFiles; }

    [[nodiscard]] IniStore &Gen() { return m_gen ? *m_gen : *m_registry; }
    [[nodiscard]] IniStore &Serv() { return m_serv ? *m_serv : *m_registry; }
    [[nodiscard]] IniStore &Registry() { return *m_registry; }
    [[nodiscard]] IniStore &QueueViewer() { return *m_queueViewer; }

    // The store that keeps a window-storage section ("Main", "Debug", "SendForm", "PartForm",
    // and the queue viewer's "MailquForm").
    [[nodiscard]] IniStore &WindowStore(QStringView section);

private:
    SettingsChoice m_choice;
    std::unique_ptr<IniStore> m_registry;
    std::unique_ptr<IniStore> m_queueViewer;
    std::unique_ptr<IniStore> m_gen;    // only with the settings files
    std::unique_ptr<IniStore> m_serv;
};

// A window's stored placement.
struct WindowPlacement {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool Maximized = false;
};

// Reads a placement; nullopt when the section holds none or an unusable one.
[[nodiscard]] std::optional<WindowPlacement> ReadWindowPlacement(const IniStore &store,
                                                                 QStringView section);
// Writes a placement and saves the store; false when the file could not be written
// (`store.writeError()` says why).
[[nodiscard]] bool WriteWindowPlacement(IniStore &store, QStringView section,
                                        const WindowPlacement &placement);
