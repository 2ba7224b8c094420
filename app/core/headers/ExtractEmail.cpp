#include "headers/ExtractEmail.h"

#include "ParseEmail.h"
#include "zepsubs1.h"

QString ExtractEmail(const QString &list)
{
    QString result;
    const qsizetype last = list.size() - 1;
    qsizetype pos = 0;
    while (pos < last) {
        if (list.at(pos) == u'"') {
            // A quoted display name: its commas do not separate entries.
            const qsizetype close = list.indexOf(u'"', pos + 1);
            pos = close < 0 ? list.size() : close + 1;
            if (pos >= last)
                break;
        }
        qsizetype comma = list.indexOf(u',', pos);
        if (comma < 0)
            comma = list.size();
        QString name;
        const QString address = ParseEmail(CleanEmailAddr(list.sliced(pos, comma - pos)), name).trimmed();
        if (!address.isEmpty()) {   // an empty entry must not leave a stray "," in the list
            if (!result.isEmpty())
                result += u',';
            result += address;
        }
        pos = comma + 1;
    }
    return result;
}
