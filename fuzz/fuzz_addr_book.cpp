// The address book: rows typed into its two one-line fields are written as the stored book
// (comma text under "AddrList" in the settings file) and read back; each row must come back as
// typed (the address trimmed, a blank name no name). Any stored text reads to rows that, written
// again, read back the same.
#include "FuzzInput.h"
#include "IniStore.h"
#include "sending/AddressBook.h"
#include "settings/SettingsStores.h"

using fuzz::check;

namespace {

// The book as the settings file holds it, read back from the file's text.
QList<AddrRow> storedAndRead(const QStringList &book)
{
    IniStore store{QString()};
    (void)WriteAddrBook(store, book);   // no file name: the text is kept in memory only
    IniStore again{QString()};
    again.parse(store.serialize());
    return AddrBookRows(ReadAddrBook(again));
}

// What the book keeps of a typed row: the address trimmed, no name when it is blank, and no row
// for an address shorter than 2 characters.
bool kept(const AddrRow &row, AddrRow &expected)
{
    expected = {row.Name.trimmed().isEmpty() ? QString() : row.Name, row.Addr.trimmed()};
    return expected.Addr.size() >= 2;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(fuzz::bytes(data, size));
    const uchar mode = in.byte();
    if (mode & 1) {
        // The payload is the stored "AddrList" text as it may stand in a settings file.
        IniStore store{QString()};
        store.WriteString(kPrefsSection, u"AddrList", QString::fromUtf8(in.rest()));
        QList<AddrRow> rows = AddrBookRows(ReadAddrBook(store));
        rows.resize(rows.size() - kAddrBlankRows);
        QList<AddrRow> expected;
        for (const AddrRow &row : rows) {
            AddrRow e;
            if (kept(row, e))
                expected.append(e);
        }
        QList<AddrRow> again = storedAndRead(AddrBookFromRows(rows));
        again.resize(again.size() - kAddrBlankRows);
        check(again == expected);
        return 0;
    }
    // Name and address pieces, one line each: a one-line field holds no line break.
    QList<AddrRow> typed;
    while (!in.atEnd()) {
        AddrRow row;
        row.Name = QString::fromUtf8(in.piece('\n')).remove(u'\r');
        row.Addr = QString::fromUtf8(in.piece('\n')).remove(u'\r');
        typed.append(row);
    }
    QList<AddrRow> expected;
    for (const AddrRow &row : typed) {
        AddrRow e;
        if (kept(row, e))
            expected.append(e);
    }
    QList<AddrRow> read = storedAndRead(AddrBookFromRows(typed));
    check(read.size() == expected.size() + kAddrBlankRows);
    read.resize(expected.size());
    check(read == expected);
    return 0;
}
