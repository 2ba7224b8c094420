/*
 * Keeps the address book as one comma text value in the preferences section and converts its
 * entries to and from name-and-address rows for editing. AddrBookRow first tries the quoted form
 * that AddrBookFromRows writes and otherwise parses loosely. AddrBookFromRows turns rows back into
 * entries and drops blank ones.
 */
#include "sending/AddressBook.h"

#include "CommaText.h"
#include "IniStore.h"
#include "settings/SettingsStores.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr QStringView kAddrListKey = u"AddrList";
// Caps an address that has no closing ">".
constexpr qsizetype kMaxAddrLen = 254;
} // namespace

QStringList ReadAddrBook(const IniStore &store)
{
    return CommaTextSplit(store.ReadString(kPrefsSection, kAddrListKey, QString()));
}

void SetAddrBook(IniStore &store, const QStringList &book)
{
    store.WriteString(kPrefsSection, kAddrListKey, CommaTextJoin(book));
}

bool WriteAddrBook(IniStore &store, const QStringList &book)
{
    SetAddrBook(store, book);
    // The new list is set in the store before UpdateFile, whose result is returned.
    return store.UpdateFile();
}

namespace {

// RFC 5322 §3.2.4: a display name as a quoted-string, a backslash before each "\\" and '"'.
QString quotedName(const QString &name)
{
    QString out = u"\""_s;
    for (const QChar c : name) {
        if (c == u'\\' || c == u'"')
            out += u'\\';
        out += c;
    }
    return out + u'"';
}

// The entry as written: a quoted name (its backslash pairs taken back) and the address between
// the "<" after it and the ">" that ends the entry. False for any other shape.
bool writtenRow(const QString &text, AddrRow &row)
{
    if (!text.startsWith(u'"') || !text.endsWith(u'>'))
        return false;
    QString name;
    qsizetype i = 1;
    // Stops at the first quote not escaped by a backslash; a backslash before a backslash or quote
    // is dropped and the next character kept.
    for (; i < text.size() && text[i] != u'"'; ++i) {
        if (text[i] == u'\\' && i + 1 < text.size() && (text[i + 1] == u'\\' || text[i + 1] == u'"'))
            ++i;
        name += text[i];
    }
    qsizetype lt = i + 1;
    while (lt < text.size() && text[lt] == u' ')
        ++lt;
    // When i reaches the end, the name's closing quote was never found.
    if (i >= text.size() || lt >= text.size() || text[lt] != u'<')
        return false;
    // Example: "A" <a@b> has lt at 4, so the address is the 3 characters from index 5, "a@b",
    // without the final ">".
    row = {name, text.sliced(lt + 1, text.size() - lt - 2).trimmed()};
    return true;
}

} // namespace

AddrRow AddrBookRow(const QString &entry)
{
    const QString text = entry.trimmed();
    AddrRow row;
    if (writtenRow(text, row))
        return row;
    const qsizetype lt = text.indexOf(u'<');
    if (lt < 0)
        return {QString(), text};
    if (lt > 0) {
        QString name = text.first(lt).trimmed();
        if (name.startsWith(u'"'))
            name = name.size() >= 2 ? name.sliced(1, name.size() - 2) : QString();
        row.Name = name;
    }
    // An address that holds ">" runs to the one that ends the entry.
    const qsizetype gt = text.endsWith(u'>') ? text.size() - 1 : text.indexOf(u'>', lt + 1);
    // Example: x <abc has no ">", so len is min(254, 3) and the address is "abc".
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
    // Stable, so rows whose names are equal ignoring case keep their order; empty names, including
    // the blank rows, sort first.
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
        book.append(row.Name.trimmed().isEmpty() ? entry : quotedName(row.Name) + u' ' + entry);
    }
    return book;
}

QString AddrBookNotSaved(const QString &error)
{
    return u"Address Book Not Saved - "_s + error;
}
