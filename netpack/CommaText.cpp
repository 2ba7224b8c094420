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

namespace {

// Skips blanks and control characters from p on.
qsizetype skipBlanks(const char16_t *s, qsizetype p, qsizetype n)
{
    while (p < n && s[p] <= u' ')
        ++p;
    return p;
}

} // namespace

CommaTextReader::CommaTextReader(QStringView text)
    : m_text(text),
      m_p(skipBlanks(text.utf16(), 0, text.size()))
{
}

// The body of Next and Read, inlined into both: Read saves a call per item.
inline bool CommaTextReader::next(QStringView &item)
{
    const char16_t *const s = m_text.utf16();
    const qsizetype n = m_text.size();
    qsizetype p = m_p;
    m_lastUnquoted = false;
    if (p >= n) {
        if (!m_trailing)
            return false;
        m_trailing = false;   // the comma at the very end: one empty item
        item = QStringView();
        return true;
    }
    if (s[p] == u'"') {
        // A missing closing quote takes the rest of the text; doubled quotes stand for one.
        const qsizetype start = ++p;
        qsizetype q = m_text.indexOf(u'"', p);
        if (q < 0 || q + 1 >= n || s[q + 1] != u'"') {   // no doubled quote: the text as it stands
            const qsizetype end = q < 0 ? n : q;
            item = end > start ? m_text.sliced(start, end - start) : QStringView();
            p = q < 0 ? n : q + 1;
        } else {
            QString unquoted;
            while (true) {
                unquoted += m_text.sliced(p, q - p);
                p = q;
                if (p == n)
                    break;
                if (p + 1 < n && s[p + 1] == u'"') {
                    unquoted += u'"';
                    p += 2;
                    q = m_text.indexOf(u'"', p);
                    if (q < 0)
                        q = n;
                    continue;
                }
                ++p;
                break;
            }
            m_unquoted.append(std::move(unquoted));
            item = m_unquoted.constLast();
            m_lastUnquoted = true;
        }
    } else {
        const qsizetype start = p;
        while (p < n && s[p] > u' ' && s[p] != u',')
            ++p;
        item = m_text.sliced(start, p - start);
    }
    p = skipBlanks(s, p, n);
    if (p < n && s[p] == u',') {
        m_trailing = p + 1 == n;
        p = skipBlanks(s, p + 1, n);
    }
    m_p = p;
    return true;
}

bool CommaTextReader::Next(QStringView &item)
{
    return next(item);
}

qsizetype CommaTextReader::Read(QStringView *items, qsizetype max)
{
    qsizetype n = 0;
    while (n < max && next(items[n]))
        ++n;
    return n;
}

QStringList CommaTextSplit(QStringView text)
{
    QStringList items;
    if (text.isEmpty())
        return items;
    items.reserve(text.count(u',') + 1);   // enough unless blanks split bare items
    CommaTextReader reader(text);
    QStringView item;
    while (reader.Next(item))
        items.append(item.toString());
    return items;
}
