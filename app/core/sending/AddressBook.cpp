#include "sending/AddressBook.h"

#include "CommaText.h"
#include "IniStore.h"
#include "settings/SettingsStores.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr QStringView kAddrListKey = u"AddrList";
constexpr qsizetype kMaxAddrLen = 254;
} // namespace

QStringList ReadAddrBook(const IniStore &store)
{
    return CommaTextSplit(store.ReadString(kPrefsSection, kAddrListKey, QString()));
}

bool WriteAddrBook(IniStore &store, const QStringList &book)
{
    store.WriteString(kPrefsSection, kAddrListKey, CommaTextJoin(book));
    return store.UpdateFile();
}

AddrRow AddrBookRow(const QString &entry)
{
    const QString text = entry.trimmed();
    const qsizetype lt = text.indexOf(u'<');
    if (lt < 0)
        return {QString(), text};
    AddrRow row;
    if (lt > 0) {
        QString name = text.first(lt).trimmed();
        if (name.startsWith(u'"'))
            name = name.size() >= 2 ? name.sliced(1, name.size() - 2) : QString();
        row.Name = name;
    }
    const qsizetype gt = text.indexOf(u'>', lt + 1);
    const qsizetype len = gt < 0 ? std::min(kMaxAddrLen, text.size() - lt - 1) : gt - lt - 1;
    row.Addr = text.sliced(lt + 1, len).trimmed();
    return row;
}

QList<AddrRow> AddrBookRows(const QStringList &book)
{
    QList<AddrRow> rows;
    rows.reserve(book.size() + kAddrBlankRows);
    for (const QString &entry : book)
        rows.append(AddrBookRow(entry));
    for (int i = 0; i < kAddrBlankRows; ++i)
        rows.append(AddrRow{});
    return rows;
}

void SortAddrRows(QList<AddrRow> &rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const AddrRow &a, const AddrRow &b) {
        return a.Name.compare(b.Name, Qt::CaseInsensitive) < 0;
    });
}

QStringList AddrBookFromRows(const QList<AddrRow> &rows)
{
    QStringList book;
    for (const AddrRow &row : rows) {
        const QString entry = u'<' + row.Addr.trimmed() + u'>';
        if (entry.size() <= 3)
            continue;   // blank rows and one-character addresses
        book.append(row.Name.trimmed().isEmpty() ? entry : u'"' + row.Name + u"\" "_s + entry);
    }
    return book;
}
