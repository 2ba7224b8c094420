// zepsubs1: mail address texts, IP address texts and exception messages.
#include "zepsubs1.h"
#include "zepsubs4.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// RFC 5322 3.2.4: inside a quoted-string a quote or backslash must be escaped.
QString quotedName(const QString &name)
{
    QString out;
    out.reserve(name.size() + 2);
    out += u'"';
    for (const QChar c : name) {
        if (c == u'"' || c == u'\\')
            out += u'\\';
        out += c;
    }
    out += u'"';
    return out;
}

} // namespace

QString CleanEmailAddr(const QString &addr)
{
    // A CR or LF would end the header line the address goes into.
    QString s = StripChar(addr, StripControlChars);
    s.remove(QChar(0x7F));
    const qsizetype open = s.indexOf(u'(');
    const qsizetype angle = s.indexOf(u'<');
    const qsizetype at = s.indexOf(u'@');

    if (angle < 0) {
        if ((open >= 0 && at >= 0 && open > at) || (open >= 0 && at < 0)) {
            // "ann@example.org (Ann Smith)"
            const qsizetype close = s.indexOf(u')');
            if (close >= 0)
                s.remove(close, 1);
            const qsizetype nameAt = s.indexOf(u'(');
            const QString name = s.mid(nameAt + 1).trimmed().left(99).trimmed();
            const QString address = s.left(nameAt).trimmed();
            return quotedName(name) + u" <"_s + address + u'>';
        }
        return u'<' + s.trimmed() + u'>';
    }
    if (angle >= 2 && !s.startsWith(u'"'))   // "Ann Smith <ann@example.org>"
        return quotedName(s.left(angle).trimmed()) + u' ' + s.mid(angle).left(999);
    return s;
}

QString ReverseEmail(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype end = text.size();
    // The first character never counts as a separator: it stays with the first part.
    for (qsizetype i = text.size() - 1; i >= 1; --i) {
        const QChar c = text.at(i);
        if (c == u'.' || c == u'@') {
            out += QStringView(text).mid(i + 1, end - i - 1);
            out += c;
            end = i;
        }
    }
    out += QStringView(text).left(end);
    return out;
}

QString FormatIpAddr(const QString &addr)
{
    if (addr.contains(u'.') || addr.contains(u'[') || !addr.contains(u':'))
        return addr;
    return u'[' + addr + u']';
}

QString FormatIpAddrPort(const QString &addr, const QString &port)
{
    return FormatIpAddr(addr) + u':' + port;
}

QString GetExceptMess(const std::exception *e)
{
    if (!e)
        return {};
    return QString::fromUtf8(e->what()).trimmed();
}

QString GetExceptMess(const std::exception_ptr &e)
{
    if (!e)
        return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return GetExceptMess(&ex);
    } catch (...) {
        return {};
    }
}
