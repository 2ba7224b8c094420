// Part names from mail made into file names: whatever the name, the result is empty or one
// plain name that is never "." or "..", never hidden, never ends in a dot or a blank of any
// script, holds no separator or control character, fits 255 bytes and stays as it is when made
// safe again.
#include "message/PartSaver.h"
#include "FuzzInput.h"

using fuzz::check;

namespace {

bool blank(QChar c)
{
    return c.isSpace() || c.category() == QChar::Other_Format;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(fuzz::bytes(data, size));
    const bool utf16 = in.byte() & 1;
    const QString name = fuzz::text(in.rest(), utf16);
    const QString safe = SafePartFileName(name);
    if (safe.isEmpty())
        return 0;
    check(safe != u"." && safe != u"..");
    check(safe.front() != u'.' && !blank(safe.front()));
    check(safe.back() != u'.' && !blank(safe.back()));
    check(!safe.contains(u'/') && !safe.contains(u'\\') && !safe.contains(u':'));
    for (const QChar c : safe)
        check(c.unicode() >= 0x20 && c.unicode() != 0x7F && !(c.unicode() >= 0x80 && c.unicode() < 0xA0));
    check(safe.toUtf8().size() <= 255);
    check(SafePartFileName(safe) == safe);
    return 0;
}
