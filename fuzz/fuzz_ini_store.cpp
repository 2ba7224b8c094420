// The INI store's reader on any file content, and the round trip: what it writes must read back
// to the same sections, keys and values.
#include "FuzzInput.h"
#include "IniStore.h"

using fuzz::check;

namespace {

// The store keeps one rule for names in memory and on disk: what it wrote reads back as it held it.
constexpr bool kIniRoundTripChecked = true;

bool sameContent(const IniStore &a, const IniStore &b)
{
    const QStringList sections = a.ReadSections();
    if (sections != b.ReadSections())
        return false;
    for (const QString &s : sections) {
        const QStringList keys = a.ReadSection(s);
        if (keys != b.ReadSection(s))
            return false;
        for (const QString &k : keys)
            if (a.ReadString(s, k, QString(QChar(1))) != b.ReadString(s, k, QString(QChar(2))))
                return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(fuzz::bytes(data, size));
    const uchar mode = in.byte();
    IniStore store(QString{});
    if (mode & 1) {
        // Names and values from the input through the writers.
        while (!in.atEnd()) {
            const QString section = QString::fromUtf8(in.piece('\t'));
            const QString key = QString::fromUtf8(in.piece('\t'));
            const QString value = QString::fromUtf8(in.piece('\n'));
            store.WriteString(section, key, value);
            // A written value reads back, unless the store refused the name (a key that starts
            // with "[" or holds "=", or a name with nothing left once blanks and breaks go).
            // A value's line breaks become blanks: the file holds one line a key.
            QString held = value;
            held.replace(u'\r', u' ').replace(u'\n', u' ');
            if (store.ValueExists(section, key))
                check(store.ReadString(section, key, {}) == held || !kIniRoundTripChecked);
            else
                check(key.contains(u'[') || key.contains(u'=') || key.trimmed().isEmpty()
                      || section.trimmed().isEmpty() || key.contains(QChar(0xFEFF))
                      || section.contains(QChar(0xFEFF)) || !kIniRoundTripChecked);
        }
    } else {
        store.parse(in.rest().toByteArray());
    }
    for (const QString &s : store.ReadSections())
        for (const QString &k : store.ReadSection(s))
            (void)store.ReadInteger(s, k, 0);

    IniStore again(QString{});
    again.parse(store.serialize());
    if (kIniRoundTripChecked)
        check(sameContent(store, again));
    IniStore third(QString{});
    third.parse(again.serialize());
    check(!kIniRoundTripChecked || again.serialize() == third.serialize());
    return 0;
}
