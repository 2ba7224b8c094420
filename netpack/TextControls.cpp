/*
 * Applies the control-character sets of IsControlChar to whole strings: it can replace them with
 * blanks, strip them out, or only detect them. Blanking and detection share one scan for the first
 * control character, and blanking carries on from that position.
 */
#include "TextControls.h"

#include "NetCharset.h"

#include <algorithm>

namespace {

qsizetype firstControl(QStringView text, ControlSet set)
{
    const auto it = std::find_if(text.begin(), text.end(), [set](QChar c) { return IsControlChar(c.unicode(), set); });
    // Returns text.size() when the text holds no such character, which is how callers test for
    // absence.
    return it - text.begin();
}

} // namespace

QString BlankControls(QString text, ControlSet set)
{
    qsizetype i = firstControl(text, set);   // most texts have none: no copy then
    if (i == text.size())
        return text;
    QChar *const out = text.data();
    for (const qsizetype size = text.size(); i < size; ++i)
        if (IsControlChar(out[i].unicode(), set))
            out[i] = u' ';
    return text;
}

QString StripControls(QStringView text, ControlSet set)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (!IsControlChar(c.unicode(), set))
            out += c;
    return out;
}

QString UndeclaredText(QByteArrayView bytes)
{
    return BlankControls(NetUndeclaredToUnicode(bytes));
}

bool HasControls(QStringView text, ControlSet set)
{
    return firstControl(text, set) != text.size();
}
