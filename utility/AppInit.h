// AppInit: marks the running instance of the program so that a second start can refuse to run.
#pragma once

#include "InstanceLock.h"

#include <QString>

#include <memory>

// The instance lock's name: "APPLICATION-" + the executable's file name, upper-cased.
extern QString UniqueApplicationString;
// The lock this process holds; null when another instance holds it or it could not be made.
extern std::unique_ptr<InstanceLock> InstanceMutexHandle;
// True when this process holds the lock; False when another instance does or it failed.
extern bool IsFirstInstance;
// Why the guard could not be made at all; empty when it was decided. When IsFirstInstance is False
// and this is not empty, the program must say this instead of "Already Running".
extern QString InstanceGuardError;

// "APPLICATION-" + the file name of `programPath` without its folder ("UNKNOWN" when empty),
// "\" replaced by "_", upper-cased with the locale's rules.
[[nodiscard]] QString MakeUniqueAppString(const QString &programPath);

// Builds UniqueApplicationString from `programPath`, or from this executable when empty.
void SetUniqueAppString(const QString &programPath = {});

// Takes the lock in `lockFolder` (InstanceLockFolder() when empty) and sets IsFirstInstance.
void InitInstance(const QString &lockFolder = {});

// Start-up, before any window exists: IsFirstInstance := False, SetUniqueAppString, InitInstance.
void AppInitStartup();
// Shut-down: releases the lock when this process holds it.
void AppInitShutdown();
