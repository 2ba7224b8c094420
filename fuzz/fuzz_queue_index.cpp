// The mail queue's header index lines and retry list: read, write the item again, read that, and
// the two items must write the same line.
#include "FuzzInput.h"
#include "MailQuFiles.h"

using fuzz::check;
using namespace MailQuFiles;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(fuzz::bytes(data, size));
    const bool utf16 = in.byte() & 1;
    const QString all = fuzz::text(in.rest(), utf16);
    for (const QStringView line : QStringView(all).split(u'\n')) {
        (void)LenientNumber(line);
        (void)DateTimeFromText(line);
        for (const int minutes : ParseRetryList(line.toString()))
            check(minutes > 0);
        TMailQuItem item;
        if (!ParseHdrLine(line, item))
            continue;
        const QString saved = SaveOneHdr(item);
        TMailQuItem again;
        check(ParseHdrLine(saved, again));
        check(SaveOneHdr(again) == saved);
    }
    return 0;
}
