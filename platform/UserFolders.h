// UserFolders: where the program keeps per-user data and its "registry" settings file.
#pragma once

#include <QString>

// The per-user data folder: the system's generic data location + "/Tarvolin" (created 0700).
// Falls back to the program's folder when the system names none.
[[nodiscard]] QString UserDataFolder();

// The INI file that stands in for the registry key "Software\<company>\<product>":
// ~/.config/<company>/<product>.ini.
[[nodiscard]] QString RegistryFileName(const QString &company, const QString &product);
