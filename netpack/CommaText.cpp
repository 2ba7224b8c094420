#include "CommaText.h"

#include <algorithm>
#include <cstring>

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

// The units of a text, compared as unsigned values: a UTF-8 byte of a non-ASCII character is
// never a blank.
const char16_t *unitsOf(QStringView text) { return text.utf16(); }
const uchar *unitsOf(QByteArrayView text) { return reinterpret_cast<const uchar *>(text.data()); }

// Skips blanks and control characters from p on.
template <typename Unit>
qsizetype skipBlanks(const Unit *s, qsizetype p, qsizetype n)
{
    while (p < n && s[p] <= u' ')
        ++p;
    return p;
}

// The first double quote at or after p, or n.
qsizetype findQuote(const char16_t *s, qsizetype p, qsizetype n)
{
    return std::find(s + p, s + n, u'"') - s;
}
qsizetype findQuote(const uchar *s, qsizetype p, qsizetype n)
{
    const void *const at = std::memchr(s + p, '"', size_t(n - p));
    return at ? static_cast<const uchar *>(at) - s : n;
}

void appendQuote(QString &text) { text += u'"'; }
void appendQuote(QByteArray &text) { text += '"'; }

} // namespace

template <typename View>
BasicCommaTextReader<View>::BasicCommaTextReader(View text)
    : m_text(text),
      m_p(skipBlanks(unitsOf(text), 0, text.size()))
{
}

// The body of Next and Read, inlined into both: Read saves a call per item.
template <typename View>
inline bool BasicCommaTextReader<View>::next(View &item)
{
    const auto *const s = unitsOf(m_text);
    const qsizetype n = m_text.size();
    qsizetype p = m_p;
    m_lastUnquoted = false;
    if (p >= n) {
        if (!m_trailing)
            return false;
        m_trailing = false;   // the comma at the very end: one empty item
        item = View();
        return true;
    }
    if (s[p] == u'"') {
        // A missing closing quote takes the rest of the text; doubled quotes stand for one.
        const qsizetype start = ++p;
        qsizetype q = findQuote(s, p, n);
        if (q + 1 >= n || s[q + 1] != u'"') {   // no doubled quote: the text as it stands
            item = q > start ? m_text.sliced(start, q - start) : View();
            p = q < n ? q + 1 : n;
        } else {
            Owned unquoted;
            while (true) {
                unquoted.append(m_text.sliced(p, q - p));
                p = q;
                if (p == n)
                    break;
                if (p + 1 < n && s[p + 1] == u'"') {
                    appendQuote(unquoted);
                    p += 2;
                    q = findQuote(s, p, n);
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

template <typename View>
bool BasicCommaTextReader<View>::Next(View &item)
{
    return next(item);
}

template <typename View>
qsizetype BasicCommaTextReader<View>::Read(View *items, qsizetype max)
{
    qsizetype n = 0;
    while (n < max && next(items[n]))
        ++n;
    return n;
}

template class BasicCommaTextReader<QStringView>;
template class BasicCommaTextReader<QByteArrayView>;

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
