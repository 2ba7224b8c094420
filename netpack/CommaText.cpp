#include "CommaText.h"

using namespace Qt::Literals::StringLiterals;

namespace {

bool isBlank(QChar c) { return c.unicode() <= u' '; }

bool needsQuotes(const QString &item)
{
    for (const QChar c : item)
        if (isBlank(c) || c == u'"' || c == u',')
            return true;
    return false;
}

} // namespace

QString CommaTextJoin(const QStringList &items)
{
    QString out;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += u',';
        const QString &item = items[i];
        if (needsQuotes(item)) {
            QString quoted = item;
            quoted.replace(u"\""_s, u"\"\""_s);
            out += u'"' + quoted + u'"';
        } else {
            out += item;
        }
    }
    return out;
}

QStringList CommaTextSplit(QStringView text)
{
    QStringList items;
    const qsizetype n = text.size();
    qsizetype p = 0;
    while (p < n && isBlank(text[p]))
        ++p;
    while (p < n) {
        QString item;
        if (text[p] == u'"') {
            ++p;   // a missing closing quote takes the rest of the text
            while (p < n) {
                if (text[p] == u'"') {
                    if (p + 1 < n && text[p + 1] == u'"') {
                        item += u'"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            const qsizetype start = p;
            while (p < n && !isBlank(text[p]) && text[p] != u',')
                ++p;
            item = text.sliced(start, p - start).toString();
        }
        items.append(item);
        while (p < n && isBlank(text[p]))
            ++p;
        if (p < n && text[p] == u',') {
            if (p + 1 == n)
                items.append(QString());
            do
                ++p;
            while (p < n && isBlank(text[p]));
        }
    }
    return items;
}
