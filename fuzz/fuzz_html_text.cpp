// Plain text made safe for HTML: whatever the text, the result holds no markup of its own but
// the line breaks, and every "&" starts a character reference.
#include "FuzzInput.h"
#include "message/HtmlText.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(fuzz::bytes(data, size));
    const bool utf16 = in.byte() & 1;
    const QString html = TextToHtmlTextW(fuzz::text(in.rest(), utf16));
    QString outside = html;
    outside.remove(QStringLiteral("<BR>"));
    check(!outside.contains(u'<') && !outside.contains(u'>') && !outside.contains(u'"'));
    for (qsizetype amp = outside.indexOf(u'&'); amp >= 0; amp = outside.indexOf(u'&', amp + 1)) {
        const qsizetype semi = outside.indexOf(u';', amp);
        check(semi > amp + 1);
        for (qsizetype i = amp + 1; i < semi; ++i)
            check((outside[i].isLetterOrNumber() && outside[i].unicode() < 128) || (i == amp + 1 && outside[i] == u'#'));
    }
    return 0;
}
