#include "SavedHeaders.h"

#include "CommaText.h"
#include "zepsubs1.h"

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace {

// A field as the entry keeps it: shared with the list, or copied out of the line.
QString fieldText(const QString &field) { return field; }
QString fieldText(QStringView field)
{
    if (field.isEmpty())   // as toString() gives it, without the call: null when the view is
        return field.isNull() ? QString() : u""_s;
    return field.toString();
}

TMailState restoredState(QStringView field)
{
    const int n = Str2Int(field);
    if (n < 0 || n >= MStateCount || n == MStatePendRelay || n == MStateRelaying)
        return MStateNone;
    return TMailState(n);
}

// Field is QString (a split list) or QStringView (read from the line in place).
template <typename Field>
void restoreDate(const Field *f, TMailItem &item)
{
    item.HdrDate = fieldText(f[hmaildate]);
    const QString &date = item.HdrDate;
    // Packed dates are 15 characters with "-" as the 9th; older files hold locale date texts.
    item.HdrDT = date.size() == 15 && date[8] == u'-' ? Packed2Date(date) : Str2DateTime(date);
    item.HdrFrom = fieldText(f[hfrom]);
    item.HdrSubject = fieldText(f[hsubj]);
    item.HdrTo = fieldText(f[hto]);
}

// Rules for 14, 17 and 19 fields or more.
template <typename Field>
void restoreDetails(const Field *f, qsizetype n, TMailItem &item)
{
    if (n >= 14) {
        item.HdrXTo = fieldText(f[hxto]);
        item.HdrCC = fieldText(f[hcc]);
        item.HdrXFrom = fieldText(f[hxfrom]);
        item.HdrSize = AscToInt(f[hsize]);
        item.Sequential = AscToInt(f[hsequential]);
        item.BodyFName = fieldText(f[hfname]);
        item.RelayDate = fieldText(f[hrelaydate]);
        item.NotifyDate = fieldText(f[hnotifydate]);
    }
    if (n >= 17) {
        item.HdrExtra[0] = fieldText(f[hextra1]);
        item.HdrExtra[1] = fieldText(f[hextra2]);
        item.HdrExtra[2] = fieldText(f[hextra3]);
    }
    if (n >= 19) {
        item.HdrCharSet = fieldText(f[hcharset]);
        item.HdrCodePage = AscToInt(f[hcodepage]);
    }
}

template <typename Field>
bool restoreFields(const Field *f, qsizetype n, TMailItem &item)
{
    if (n <= hmaildate || f[hmaildate].isEmpty())
        return false;
    restoreDate(f, item);
    if (n > hmstate)
        item.MState = restoredState(f[hmstate]);
    restoreDetails(f, n, item);
    return true;
}

} // namespace

TMailState RestoredMailState(const QString &field)
{
    return restoredState(field);
}

bool RestoreSavedFields(const QStringList &fields, TMailItem &item)
{
    return restoreFields(fields.constData(), fields.size(), item);
}

bool RestoreSavedLine(QStringView line, TMailItem &item)
{
    // Fields past the last known one change nothing.
    CommaTextReader reader(line);
    std::array<QStringView, hlastfield + 1> f;
    return restoreFields(f.data(), reader.Read(f.data(), qsizetype(f.size())), item);
}

bool RestoreArchiveFields(const QStringList &fields, TMailItem &item)
{
    if (fields.size() < 14 || fields[hmaildate].isEmpty())
        return false;
    restoreDate(fields.constData(), item);
    item.Uidl = fields[huidl];   // written back when the index is rewritten at close
    item.MState = MStateArchive;
    restoreDetails(fields.constData(), fields.size(), item);
    return true;
}
