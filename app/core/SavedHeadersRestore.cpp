#include "SavedHeaders.h"

#include "zepsubs1.h"

namespace {

void restoreDate(const QStringList &f, TMailItem &item)
{
    const QString &date = f[hmaildate];
    item.HdrDate = date;
    // Packed dates are 15 characters with "-" as the 9th; older files hold locale date texts.
    item.HdrDT = date.size() == 15 && date[8] == u'-' ? Packed2Date(date) : Str2DateTime(date);
    item.HdrFrom = f[hfrom];
    item.HdrSubject = f[hsubj];
    item.HdrTo = f[hto];
}

// Rules for 14, 17 and 19 fields or more.
void restoreDetails(const QStringList &f, TMailItem &item)
{
    const qsizetype n = f.size();
    if (n >= 14) {
        item.HdrXTo = f[hxto];
        item.HdrCC = f[hcc];
        item.HdrXFrom = f[hxfrom];
        item.HdrSize = AscToInt(f[hsize]);
        item.Sequential = AscToInt(f[hsequential]);
        item.BodyFName = f[hfname];
        item.RelayDate = f[hrelaydate];
        item.NotifyDate = f[hnotifydate];
    }
    if (n >= 17) {
        item.HdrExtra[0] = f[hextra1];
        item.HdrExtra[1] = f[hextra2];
        item.HdrExtra[2] = f[hextra3];
    }
    if (n >= 19) {
        item.HdrCharSet = f[hcharset];
        item.HdrCodePage = AscToInt(f[hcodepage]);
    }
}

} // namespace

TMailState RestoredMailState(const QString &field)
{
    const int n = Str2Int(field);
    if (n < 0 || n >= MStateCount || n == MStatePendRelay || n == MStateRelaying)
        return MStateNone;
    return TMailState(n);
}

bool RestoreSavedFields(const QStringList &fields, TMailItem &item)
{
    if (fields.size() <= hmaildate || fields[hmaildate].isEmpty())
        return false;
    restoreDate(fields, item);
    if (fields.size() > hmstate)
        item.MState = RestoredMailState(fields[hmstate]);
    restoreDetails(fields, item);
    return true;
}

bool RestoreArchiveFields(const QStringList &fields, TMailItem &item)
{
    if (fields.size() < 14 || fields[hmaildate].isEmpty())
        return false;
    restoreDate(fields, item);
    item.Uidl = fields[huidl];   // written back when the index is rewritten at close
    item.MState = MStateArchive;
    restoreDetails(fields, item);
    return true;
}
