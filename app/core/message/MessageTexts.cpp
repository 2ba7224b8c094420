// The message view's texts built from parts.
#include "message/MessageTexts.h"

#include "message/MessageDisplay.h"
#include "zepsubs1.h"

using namespace Qt::Literals::StringLiterals;

namespace messagetext {

QString StartedReadBody(int messNr)
{
    return u"Started Request = Read Body for "_s + IntToCStr(messNr);
}

// The head kReadError always comes first. An empty error gives the head alone.
QString ReadError(const QString &error)
{
    return kReadError.toString() + error;
}

// Returns a std::string because the text is thrown as a std::out_of_range message, not shown
// directly.
std::string InvalidItem(int item)
{
    return "Invalid Mail Item " + std::to_string(item);
}

QString BodySize(qint64 bytes)
{
    return u"Body Size "_s + SizeText(bytes);
}

// `shown` is the byte count the store held after its cap dropped the rest, reported through
// SizeText.
QString TooLargeReadOk(qint64 shown)
{
    return u"Partial Mail Item Read OK - Message Too Large, Only the First "_s + SizeText(shown) + u" Shown"_s;
}

QString DisplayError(const QString &error)
{
    // The exception text from a failed display follows the fixed head kDisplayError.
    return kDisplayError.toString() + error;
}

QString NotOpened(const QString &path)
{
    return u"Attachment Not Opened: "_s + path;
}

QString SavingPart(const QString &path)
{
    return u"!! Saving Attachment to File : "_s + path;
}

QString SaveFailed(const QString &error)
{
    return u"!! Failed to Save Attachment: "_s + error;
}

QString Launching(const QString &path)
{
    return u"Launching Attachment: "_s + path;
}

} // namespace messagetext
