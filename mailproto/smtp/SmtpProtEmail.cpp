// The recipients of address lists: RcptNameAdd.
#include "SmtpProt.h"

void TCustomSmtpClient::RcptNameAdd(const QString &ToList, const QString &CcList, const QString &BccList)
{
    for (const QString *list : {&ToList, &CcList, &BccList}) {
        QString item;
        bool quoted = false;
        const auto flush = [&] {
            const QString t = item.trimmed();
            if (!t.isEmpty())
                RcptName.append(t);
            item.clear();
        };
        for (qsizetype i = 0; i < list->size(); ++i) {
            const QChar c = list->at(i);
            // A double quote after a backslash neither opens nor closes a quoted part.
            if (c == u'"' && (i == 0 || list->at(i - 1) != u'\\'))
                quoted = !quoted;
            if (!quoted && (c == u',' || c == u';')) {
                flush();
                continue;
            }
            item += c;
        }
        flush();
    }
}
