#include "store/SavedHeaders.h"

#include "CommaText.h"
#include "zepsubs1.h"

#include <algorithm>
#include <array>

using namespace Qt::Literals::StringLiterals;

namespace {

// A field of a line as the entry keeps it.
QString fieldText(QByteArrayView field)
{
    if (field.isEmpty())   // as the split list gives it: null when the view is
        return field.isNull() ? QString() : u""_s;
    return DecodeSavedText(field);
}

// f(the field as text): a short field of ASCII is widened on the stack, not decoded to the heap.
template <typename Fn>
auto onFieldText(const QString &field, Fn f) { return f(QStringView(field)); }
template <typename Fn>
auto onFieldText(QByteArrayView field, Fn f)
{
    constexpr qsizetype Room = 32;
    if (field.size() <= Room && std::all_of(field.begin(), field.end(), [](char c) { return uchar(c) < 0x80; })) {
        char16_t wide[Room];
        std::transform(field.begin(), field.end(), wide, [](char c) { return char16_t(uchar(c)); });
        return f(QStringView(wide, field.size()));
    }
    const QString text = fieldText(field);
    return f(QStringView(text));
}

template <typename Field>
int fieldNumber(const Field &field)
{
    return onFieldText(field, [](QStringView text) { return AscToInt(text); });
}

TMailState restoredState(QStringView field)
{
    const int n = Str2Int(field);
    if (n < 0 || n >= MStateCount || n == MStatePendRelay || n == MStateRelaying)
        return MStateNone;
    return TMailState(n);
}

double dateValue(const QString &date)
{
    // Packed dates are 15 characters with "-" as the 9th; older files hold locale date texts.
    return date.size() == 15 && date[8] == u'-' ? Packed2Date(date) : Str2DateTime(date);
}

// The fields of a split list: each shared with the list.
struct ListFields {
    const QString *f;
    qsizetype n;
    QString text(int k) const { return f[k]; }
    double date(const QString &text) const { return dateValue(text); }
};

// The fields of a line as the file holds it, each decoded, or shared with the line restored
// before when it held the same.
struct LineFields {
    std::array<QByteArrayView, hlastfield + 1> f;
    qsizetype n = 0;
    SavedFieldCache *recent = nullptr;

    QString text(int k) const
    {
        const QByteArrayView field = f[size_t(k)];
        if (!recent || field.isEmpty())   // an empty field has no text to share
            return fieldText(field);
        return shared(k);
    }
    // One copy of this, not one in every field's place: the restore stays small enough for the
    // processor's instruction cache.
    [[gnu::noinline]] QString shared(int k) const
    {
        QString &last = recent->texts[size_t(k)];
        if (last.isNull() || !Utf8Equals(f[size_t(k)], last))
            last = fieldText(f[size_t(k)]);
        return last;
    }
    double date(const QString &text) const
    {
        if (!recent)
            return dateValue(text);
        if (text != recent->dateText || text.isNull() != recent->dateText.isNull()) {
            recent->date = dateValue(text);
            recent->dateText = text;
        }
        return recent->date;
    }
};

// Every field the line has enough fields for (kSavedFields' restoredFrom); the state unless the
// entry is an archive's.
void restoreFields(const auto &src, TMailItem &item, bool archived)
{
    const qsizetype n = src.n;
    for (int k = 0; k <= hlastfield; ++k) {
        const SavedFieldInfo &field = kSavedFields[k];
        if (n < field.restoredFrom)
            continue;
        switch (field.kind) {
        case SavedFieldInfo::Text:
            field.textRef(item) = src.text(k);
            break;
        case SavedFieldInfo::Date:
            item.HdrDate = src.text(k);
            item.HdrDT = src.date(item.HdrDate);
            break;
        case SavedFieldInfo::State:
            if (!archived)
                item.MState = onFieldText(src.f[k], restoredState);
            break;
        case SavedFieldInfo::Number:
            item.*field.number = fieldNumber(src.f[k]);
            break;
        }
    }
}

bool restoreFields(const auto &src, TMailItem &item)
{
    if (src.n <= hmaildate || src.f[hmaildate].isEmpty())
        return false;
    restoreFields(src, item, false);
    return true;
}

bool restoreLine(QByteArrayView line, TMailItem &item, SavedFieldCache *recent)
{
    // Fields past the last known one change nothing.
    CommaTextByteReader reader(line);
    LineFields src;
    src.n = reader.Read(src.f.data(), qsizetype(src.f.size()));
    src.recent = recent;
    return restoreFields(src, item);
}

} // namespace

TMailState RestoredMailState(const QString &field)
{
    return restoredState(field);
}

bool RestoreSavedFields(const QStringList &fields, TMailItem &item)
{
    return restoreFields(ListFields{fields.constData(), fields.size()}, item);
}

bool RestoreSavedLine(QByteArrayView utf8Line, TMailItem &item)
{
    return restoreLine(utf8Line, item, nullptr);
}

bool RestoreSavedLine(QByteArrayView utf8Line, TMailItem &item, SavedFieldCache &recent)
{
    return restoreLine(utf8Line, item, &recent);
}

bool RestoreArchiveFields(const QStringList &fields, TMailItem &item)
{
    if (fields.size() < 14 || fields[hmaildate].isEmpty())
        return false;
    restoreFields(ListFields{fields.constData(), fields.size()}, item, true);
    item.Uidl = fields[huidl];   // written back when the index is rewritten at close
    item.MState = MStateArchive;
    return true;
}
