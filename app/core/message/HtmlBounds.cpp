// HtmlBounds: the walk over a message's tags that bounds its nesting, tables and images.
#include "message/HtmlBounds.h"

#include <algorithm>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

bool oneOf(QStringView name, std::initializer_list<QStringView> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements without content.
bool isVoid(QStringView n)
{
    return oneOf(n, {u"br", u"img", u"hr", u"input", u"meta", u"link", u"area", u"base", u"col", u"wbr",
                     u"param", u"source", u"embed", u"track", u"basefont", u"frame", u"isindex", u"keygen"});
}

// Elements whose end tag may be left out: the next one of their kind closes them, so they are
// never counted as open.
bool endsItself(QStringView n)
{
    return oneOf(n, {u"p", u"li", u"dt", u"dd", u"option", u"optgroup", u"rt", u"rp", u"html", u"head",
                     u"body", u"tr", u"td", u"th", u"thead", u"tbody", u"tfoot", u"colgroup", u"caption"});
}

bool insideTable(QStringView n)
{
    return oneOf(n, {u"tr", u"td", u"th", u"thead", u"tbody", u"tfoot", u"colgroup", u"col", u"caption"});
}

// Elements whose content is not markup.
bool rawContent(QStringView n)
{
    return oneOf(n, {u"script", u"style", u"title", u"textarea", u"xmp"});
}

bool nameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'-' || c == u':' || c == u'_';
}

// The end of the tag starting at `from` (the index after its '>'), quotes honoured; -1 when the
// tag never ends.
qsizetype tagEnd(QStringView s, qsizetype from)
{
    QChar quote;
    for (qsizetype i = from; i < s.size(); ++i) {
        const QChar c = s[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            // Only a quote opening an attribute value quotes; one in the middle of a word does not.
            if (i > from && (s[i - 1] == u'=' || s[i - 1].isSpace()))
                quote = c;
        } else if (c == u'>') {
            return i + 1;
        }
    }
    return -1;
}

// Whether the attributes text of a start tag holds a '>' only inside values quoted right after
// "name=" (which every reader of the tag takes as one value); a '>' in a quote opened anywhere
// else may end the tag there for the view.
bool quotesReadAlike(QStringView attrs)
{
    QChar quote;
    bool hidden = false;   // the quote open now began elsewhere than after "name="
    for (qsizetype i = 0; i < attrs.size(); ++i) {
        const QChar c = attrs[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else if ((c == u'>' || c == u'<') && hidden)
                return false;
        } else if ((c == u'"' || c == u'\'') && i > 0 && (attrs[i - 1] == u'=' || attrs[i - 1].isSpace())) {
            quote = c;
            qsizetype k = i - 1;
            if (attrs[k] == u'=') {
                while (k > 0 && attrs[k - 1].isSpace())
                    --k;
                hidden = k == 0 || !nameChar(attrs[k - 1]);
            } else {
                hidden = true;
            }
        }
    }
    return true;
}

// The value of attribute `name` in the attributes text of a tag.
QString attribute(QStringView attrs, QStringView name)
{
    qsizetype i = 0;
    while (i < attrs.size()) {
        while (i < attrs.size() && (attrs[i].isSpace() || attrs[i] == u'/'))
            ++i;
        const qsizetype start = i;
        while (i < attrs.size() && !attrs[i].isSpace() && attrs[i] != u'=' && attrs[i] != u'>')
            ++i;
        const QStringView key = attrs.sliced(start, i - start);
        while (i < attrs.size() && attrs[i].isSpace())
            ++i;
        QStringView value;
        if (i < attrs.size() && attrs[i] == u'=') {
            ++i;
            while (i < attrs.size() && attrs[i].isSpace())
                ++i;
            if (i < attrs.size() && (attrs[i] == u'"' || attrs[i] == u'\'')) {
                const QChar q = attrs[i++];
                const qsizetype end = attrs.indexOf(q, i);
                const qsizetype stop = end < 0 ? attrs.size() : end;
                value = attrs.sliced(i, stop - i);
                i = end < 0 ? attrs.size() : end + 1;
            } else {
                const qsizetype vstart = i;
                while (i < attrs.size() && !attrs[i].isSpace() && attrs[i] != u'>')
                    ++i;
                value = attrs.sliced(vstart, i - vstart);
            }
        }
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value.toString();
        if (key.isEmpty())
            ++i;
    }
    return {};
}

class Walk {
public:
    Walk(const std::function<bool(const QString &)> &keepImage, int maxNesting, qint64 tableBudget)
        : m_keepImage(keepImage), m_maxNesting(std::max(1, maxNesting)), m_budget(tableBudget)
    {
    }

    TBoundedHtml run(QStringView s)
    {
        m_out.reserve(s.size());
        qsizetype i = 0;
        while (i < s.size()) {
            const qsizetype lt = s.indexOf(u'<', i);
            if (lt < 0) {
                m_out += s.sliced(i);
                break;
            }
            m_out += s.sliced(i, lt - i);
            i = markup(s, lt);
        }
        return {std::move(m_out), m_flattened, m_leftOutImages};
    }

private:
    struct Dropped {
        QString name;
        qsizetype depth;   // elements kept open when it was left out
    };

    // The markup at `lt`; returns where the text goes on.
    qsizetype markup(QStringView s, qsizetype lt)
    {
        const auto copyTo = [&](qsizetype end) {
            m_out += s.sliced(lt, end - lt);
            return end;
        };
        if (s.sliced(lt).startsWith(u"<!--")) {
            const qsizetype end = s.indexOf(u"-->", lt + 4);
            return copyTo(end < 0 ? s.size() : end + 3);
        }
        const bool closing = lt + 1 < s.size() && s[lt + 1] == u'/';
        const qsizetype nameAt = lt + (closing ? 2 : 1);
        if (nameAt >= s.size() || !(s[nameAt].isLetter() || (!closing && (s[nameAt] == u'!' || s[nameAt] == u'?')))) {
            m_out += u'<';   // a '<' of the text
            return lt + 1;
        }
        // End tags and declarations end at their first '>', quotes or not, as the view reads them.
        const bool plainEnd = closing || s[nameAt] == u'!' || s[nameAt] == u'?';
        const qsizetype firstGt = s.indexOf(u'>', nameAt);
        const qsizetype end = plainEnd ? (firstGt < 0 ? -1 : firstGt + 1) : tagEnd(s, nameAt);
        if (end < 0)
            return copyTo(s.size());
        if (s[nameAt] == u'!' || s[nameAt] == u'?')
            return copyTo(end);
        qsizetype n = nameAt;
        while (n < end && nameChar(s[n]))
            ++n;
        const QString name = s.sliced(nameAt, n - nameAt).toString().toLower();
        if (closing) {
            const QString tag = u"</"_s + name + u'>';
            endTag(name, tag);
            return end;
        }
        // A tag whose quotes hide a '>' the view may end it at is left out whole, so that no markup
        // hidden in it reaches the view unweighed; a quoted value after "name=" is read as such.
        if (!quotesReadAlike(s.sliced(n, end - 1 - n)))
            return end;
        const QStringView tag = s.sliced(lt, end - lt);
        const bool selfClosed = end - 2 > n && s[end - 2] == u'/';
        startTag(name, tag, s.sliced(n, end - 1 - n), selfClosed);
        if (!rawContent(name) || selfClosed)
            return end;
        // Everything up to its end tag is its content; a '<' in it goes as text, so that it is
        // no markup whether the view reads this element's content as text or not.
        qsizetype close = end;
        while ((close = s.indexOf(u"</", close)) >= 0) {
            if (s.sliced(close + 2).startsWith(name, Qt::CaseInsensitive))
                break;
            close += 2;
        }
        const qsizetype stop = close < 0 ? s.size() : close;
        m_out += s.sliced(end, stop - end).toString().replace(u'<', u"&lt;"_s);
        return stop;
    }

    void startTag(const QString &name, QStringView tag, QStringView attrs, bool selfClosed)
    {
        if (insideTable(name) && m_droppedTables > 0) {
            flatten(name);
            return;
        }
        if (name == u"img") {
            if (m_keepImage && !m_keepImage(attribute(attrs, u"src"))) {
                ++m_leftOutImages;
                return;
            }
            m_out += tag;
            return;
        }
        if (name == u"td" || name == u"th") {
            if (!charge(m_tables)) {
                flatten(name);
                return;
            }
        }
        if (isVoid(name) || endsItself(name) || selfClosed) {
            m_out += tag;
            return;
        }
        const bool table = name == u"table";
        if (qsizetype(m_open.size()) >= m_maxNesting || (table && (m_droppedTables > 0 || !charge(m_tables + 1)))) {
            m_dropped.push_back({name, qsizetype(m_open.size())});
            ++m_droppedNames[name];
            m_droppedTables += table ? 1 : 0;
            ++m_flattened;
            if (table)
                m_out += u"<br>"_s;
            return;
        }
        m_open.push_back(name);
        m_tables += table ? 1 : 0;
        m_out += tag;
    }

    void endTag(const QString &name, QStringView tag)
    {
        if (insideTable(name) && m_droppedTables > 0)
            return;
        // The innermost open element of that name is one left out: its end goes too, and so do
        // the ends of those left out inside it.
        if (m_droppedNames.value(name) > 0) {
            while (!m_dropped.empty()) {
                const Dropped d = m_dropped.back();
                popDropped();
                if (d.name == name)
                    break;
            }
            return;
        }
        if (const auto it = std::find(m_open.rbegin(), m_open.rend(), name); it != m_open.rend()) {
            const qsizetype keep = qsizetype(m_open.rend() - it) - 1;
            while (qsizetype(m_open.size()) > keep) {
                m_tables -= m_open.back() == u"table" ? 1 : 0;
                m_open.pop_back();
            }
            // What was left out inside it is closed with it.
            while (!m_dropped.empty() && m_dropped.back().depth > keep)
                popDropped();
        }
        m_out += tag;
    }

    void popDropped()
    {
        m_droppedTables -= m_dropped.back().name == u"table" ? 1 : 0;
        if (int &count = m_droppedNames[m_dropped.back().name]; --count <= 0)
            m_droppedNames.remove(m_dropped.back().name);
        m_dropped.pop_back();
    }

    // A table or cell at table depth `depth` fits the budget: it is charged to it.
    bool charge(int depth)
    {
        if (depth < 1)
            return true;   // a cell outside any table: the layout makes nothing of it
        if (depth > kHtmlMaxTableDepth)
            return false;
        const qint64 cost = qint64(1) << (depth - 1);
        if (m_spent + cost > m_budget)
            return false;
        m_spent += cost;
        return true;
    }

    // A table's row or cell left out: its text goes on in the cell around it.
    void flatten(const QString &name)
    {
        ++m_flattened;
        if (name == u"tr" || name == u"caption")
            m_out += u"<br>"_s;
        else if (name == u"td" || name == u"th")
            m_out += u' ';
    }

    const std::function<bool(const QString &)> &m_keepImage;
    const int m_maxNesting;
    const qint64 m_budget;
    QString m_out;
    std::vector<QString> m_open;      // elements kept open, outermost first
    std::vector<Dropped> m_dropped;   // elements left out and still open, outermost first
    QHash<QString, int> m_droppedNames;   // how many of m_dropped bear each name
    int m_tables = 0;                 // tables among m_open
    int m_droppedTables = 0;          // tables among m_dropped
    qint64 m_spent = 0;
    int m_flattened = 0;
    int m_leftOutImages = 0;
};

} // namespace

TBoundedHtml BoundHtmlForView(QStringView html, const std::function<bool(const QString &)> &keepImage,
                              int maxNesting, qint64 tableBudget)
{
    TBoundedHtml bounded = Walk(keepImage, maxNesting, tableBudget).run(html);
    QString notes;
    if (bounded.Flattened > 0)
        notes += HtmlViewNote(u"This message is nested too deeply for the HTML view: its innermost tables and "
                              u"blocks are shown flattened."_s,
                              u"Show Decoded or Show Raw shows the whole text."_s);
    if (bounded.LeftOutImages > 0)
        notes += HtmlViewNote(u"This message's images are too large for the HTML view: "_s
                                  + QString::number(bounded.LeftOutImages)
                                  + (bounded.LeftOutImages == 1 ? u" image is left out."_s : u" images are left out."_s),
                              u"Attachments saves them."_s);
    bounded.Html.prepend(notes);
    return bounded;
}

QString HtmlViewNote(const QString &headline, const QString &rest)
{
    return u"<p style=\"background-color:#fff4c2; color:#000000\"><b>"_s + headline + u"</b> "_s + rest
        + u"</p><hr>"_s;
}

bool TImagePixelBudget::Admit(const QString &src, QSize size)
{
    if (const auto it = m_judged.constFind(src); it != m_judged.constEnd())
        return *it;
    const qint64 pixels = size.isValid() ? qint64(size.width()) * size.height() : 0;
    const bool fits = pixels <= m_max - m_used;
    if (fits)
        m_used += pixels;
    else
        ++m_refused;
    m_judged.insert(src, fits);
    return fits;
}

void TImagePixelBudget::Reset()
{
    m_used = 0;
    m_refused = 0;
    m_judged.clear();
}
