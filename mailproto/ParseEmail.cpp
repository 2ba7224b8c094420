/*
 * Splits one address text into a bare address and a display name. The first non-blank character
 * picks the form: a quoted name, a name before "<", or words split at the first blank. A name that
 * holds "@" while no address was found is then moved over to the address.
 */
#include "ParseEmail.h"

QString ParseEmail(const QString &FriendlyEmail, QString &FriendlyName)
{
    FriendlyName.clear();
    QString address;
    qsizetype start = 0;
    // Only spaces are skipped here; a leading tab counts as part of the text.
    while (start < FriendlyEmail.size() && FriendlyEmail.at(start) == u' ')
        ++start;
    const QStringView rest = QStringView(FriendlyEmail).sliced(start);
    if (rest.isEmpty())
        return address;

    // The text between `open` and the next ">" (to the end when there is none), untrimmed.
    const auto bracketed = [&rest](qsizetype open) {
        const qsizetype close = rest.indexOf(u'>', open + 1);
        return (close < 0 ? rest.sliced(open + 1) : rest.sliced(open + 1, close - open - 1)).toString();
    };

    const QChar first = rest.front();
    if (first == u'"' || first == u'\'') {
        // The closing quote must match the opening one; without it the name runs to the end and
        // the address stays empty.
        qsizetype close = rest.indexOf(first, 1);
        if (close < 0)
            close = rest.size();
        FriendlyName = rest.sliced(1, close - 1).toString();
        const qsizetype after = qMin(close + 1, rest.size());
        if (!rest.contains(u'<')) {
            address = rest.sliced(after).trimmed().toString();
        } else {
            const qsizetype open = rest.indexOf(u'<', after);
            if (open >= 0)
                address = bracketed(open);
        }
    } else if (const qsizetype open = rest.indexOf(u'<'); open >= 0) {
        FriendlyName = rest.first(open).trimmed().toString();
        address = bracketed(open);
    } else {
        // "Ann Smith ann@x" splits at the first blank, giving the name "Ann" and the address
        // "Smith ann@x".
        const qsizetype blank = rest.indexOf(u' ');
        if (blank < 0) {
            FriendlyName = rest.trimmed().toString();
        } else {
            FriendlyName = rest.first(blank).trimmed().toString();
            address = rest.sliced(blank + 1).trimmed().toString();
        }
    }
    // A bare "ann@x" first lands in FriendlyName by the one-word branch and is moved over here.
    if (address.isEmpty() && FriendlyName.contains(u'@')) {
        address = FriendlyName;
        FriendlyName.clear();
    }
    return address;
}
