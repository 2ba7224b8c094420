// HelpFile: where the help file lies and how a help context is addressed in it.
#pragma once

#include <QString>
#include <QUrl>

// The help file is the executable's path with the extension ".html" (one HTML page whose
// sections carry the anchors "context-<n>").
[[nodiscard]] QString HelpFileFor(const QString &executablePath);
// The contents (context 0) or one context of the help file.
[[nodiscard]] QUrl HelpUrl(const QString &helpFile, int context = 0);
