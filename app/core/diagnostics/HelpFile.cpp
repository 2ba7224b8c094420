/*
 * Puts the help page beside the executable, named after it with .html, and builds its file URL
 * with a context anchor when the context is positive.
 */
#include "diagnostics/HelpFile.h"

#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

QString HelpFileFor(const QString &executablePath)
{
    const QFileInfo fi(executablePath);
    return fi.path() + u'/' + fi.completeBaseName() + u".html"_s;
}

QUrl HelpUrl(const QString &helpFile, int context)
{
    QUrl url = QUrl::fromLocalFile(helpFile);
    if (context > 0)
        url.setFragment(u"context-"_s + QString::number(context));
    return url;
}
