// AddressBook: the address book's entries, their rows in the book's list and the stored form.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class IniStore;

// One row of the book's list: the display name (may be empty) and the address.
struct AddrRow {
    QString Name;
    QString Addr;
    bool operator==(const AddrRow &) const = default;
};

// How many blank rows follow the entries, for new ones.
inline constexpr int kAddrBlankRows = 21;

// The entry a new (empty) book is given.
inline constexpr QStringView kAddrDefaultEntry = u"\"Tarvolin Support\" <support@tarvolin.example>";

// Reads the book stored as comma text under "AddrList" of section "Prefs"; a missing key is an
// empty book.
[[nodiscard]] QStringList ReadAddrBook(const IniStore &store);
// Puts the book into the store without saving the store.
void SetAddrBook(IniStore &store, const QStringList &book);
// Writes the book and saves the store; false when the file could not be written (the store's
// writeError() says why).
[[nodiscard]] bool WriteAddrBook(IniStore &store, const QStringList &book);

// The address book dialog's text when an update could not be written.
[[nodiscard]] QString AddrBookNotSaved(const QString &error);

// The row of one entry: '"Name" <addr>' gives the name without its quotes (and without the
// backslashes that AddrBookFromRows put before a '"' or a backslash of it) and the address, which
// runs to the ">" that ends the entry; '<addr>' an empty name; a text without "<" is taken whole
// as the address. An entry in any other shape with "<" (such as 'Name <addr>') gives the text
// before its first "<", without surrounding double quotes, as the name.
[[nodiscard]] AddrRow AddrBookRow(const QString &entry);
// The rows of the book's list: one per entry, then kAddrBlankRows blank ones.
[[nodiscard]] QList<AddrRow> AddrBookRows(const QStringList &book);
// Sorts rows by name as the list does (case-insensitive, stable).
void SortAddrRows(QList<AddrRow> &rows);
// The book rebuilt from rows in their order: "<addr>", preceded by the name as a quoted-string
// and a blank when the name is not blank; rows whose address is shorter than 2 characters are
// left out. AddrBookRow reads each entry back to its row, whatever the name and address hold.
[[nodiscard]] QStringList AddrBookFromRows(const QList<AddrRow> &rows);
