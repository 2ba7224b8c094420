#include "store/SavedHeaders.h"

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

// text(k) gives field k as the entry keeps it.
template <typename Text>
void restoreDate(const Text &text, TMailItem &item)
{
    item.HdrDate = text(hmaildate);
    const QString &date = item.HdrDate;
    // Packed dates are 15 characters with "-" as the 9th; older files hold locale date texts.
    item.HdrDT = date.size() == 15 && date[8] == u'-' ? Packed2Date(date) : Str2DateTime(date);
    item.HdrFrom = text(hfrom);
    item.HdrSubject = text(hsubj);
    item.HdrTo = text(hto);
}

// Rules for 14, 17 and 19 fields or more. Field is QString (a split list) or QStringView (read
// from the line in place).
template <typename Field, typename Text>
void restoreDetails(const Field *f, qsizetype n, const Text &text, TMailItem &item)
{
    if (n >= 14) {
        item.HdrXTo = text(hxto);
        item.HdrCC = text(hcc);
        item.HdrXFrom = text(hxfrom);
        item.HdrSize = AscToInt(f[hsize]);
        item.Sequential = AscToInt(f[hsequential]);
        item.BodyFName = text(hfname);
        item.RelayDate = text(hrelaydate);
        item.NotifyDate = text(hnotifydate);
    }
    if (n >= 17) {
        item.HdrExtra[0] = text(hextra1);
        item.HdrExtra[1] = text(hextra2);
        item.HdrExtra[2] = text(hextra3);
    }
    if (n >= 19) {
        item.HdrCharSet = text(hcharset);
        item.HdrCodePage = AscToInt(f[hcodepage]);
    }
}

template <typename Field, typename Text>
bool restoreFields(const Field *f, qsizetype n, const Text &text, TMailItem &item)
{
    if (n <= hmaildate || f[hmaildate].isEmpty())
        return false;
    restoreDate(text, item);
    if (n > hmstate)
        item.MState = restoredState(f[hmstate]);
    restoreDetails(f, n, text, item);
    return true;
}

// Field k of a split list or a line, as a text of its own.
template <typename Field>
auto ownTexts(const Field *f)
{
    return [f](int k) { return fieldText(f[k]); };
}

} // namespace

TMailState RestoredMailState(const QString &field)
{
    return restoredState(field);
}

bool RestoreSavedFields(const QStringList &fields, TMailItem &item)
{
    return restoreFields(fields.constData(), fields.size(), ownTexts(fields.constData()), item);
}

bool RestoreSavedLine(QStringView line, TMailItem &item)
{
    // Fields past the last known one change nothing.
    CommaTextReader reader(line);
    std::array<QStringView, hlastfield + 1> f;
    return restoreFields(f.data(), reader.Read(f.data(), qsizetype(f.size())), ownTexts(f.data()), item);
}

bool RestoreSavedLine(QStringView line, TMailItem &item, SavedFieldTexts &recent)
{
    CommaTextReader reader(line);
    std::array<QStringView, hlastfield + 1> f;
    const auto shared = [&f, &recent](int k) {
        QString &last = recent[size_t(k)];
        if (f[size_t(k)] != last || f[size_t(k)].isNull() != last.isNull())
            last = fieldText(f[size_t(k)]);
        return last;
    };
    return restoreFields(f.data(), reader.Read(f.data(), qsizetype(f.size())), shared, item);
}

bool RestoreArchiveFields(const QStringList &fields, TMailItem &item)
{
    if (fields.size() < 14 || fields[hmaildate].isEmpty())
        return false;
    const auto text = ownTexts(fields.constData());
    restoreDate(text, item);
    item.Uidl = fields[huidl];   // written back when the index is rewritten at close
    item.MState = MStateArchive;
    restoreDetails(fields.constData(), fields.size(), text, item);
    return true;
}
