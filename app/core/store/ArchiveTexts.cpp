// The archive session's texts built from parts.
#include "store/ArchiveTexts.h"

using namespace Qt::Literals::StringLiterals;

namespace archivetext {

// Each text is a fixed prefix followed by the file name, path or error it reports.
QString IndexReading(const QString &file)
{
    return u"Getting Saved Archive Headers from: "_s + file;
}

QString IndexSaving(const QString &file)
{
    return u"Saving Mailbox Archive Headers to: "_s + file;
}

QString ArchivingSpam(const QString &path)
{
    return u"Archiving Spam to Daily File: "_s + path;
}

QString BodySaved(const QString &path)
{
    return u"Saved Email Body to File OK: "_s + path;
}

QString WriteFailed(const QString &error)
{
    return u"Failed to Write Body to File - "_s + error;
}

QString WriteProblem(int failed, const QString &lastError)
{
    // Example: failed 1 with error E gives "Failed to Archive 1 Message - E"; failed 3 gives
    // "Failed to Archive 3 Messages - E".
    return u"Failed to Archive "_s + QString::number(failed)
         + (failed == 1 ? u" Message - "_s : u" Messages - "_s) + lastError;
}

} // namespace archivetext
