// Charset conversion: bytes of any code page to text and back, the charset-name look-up and the
// character stepper. Round trip: text written as UTF-8 or UTF-16 reads back unchanged.
#include "FuzzInput.h"
#include "NetCharset.h"
#include "NetCharsetTable.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(fuzz::bytes(data, size));
    const auto pages = netcharset::allCodePages();
    const uint codePage = pages[(in.byte() | in.byte() << 8) % pages.size()].codePage;
    const QByteArrayView name = in.piece('\n');
    const QByteArrayView bytes = in.rest();

    uint named = 0;
    if (MimeCharsetToCodePageEx(name, named))
        (void)CodePageToMimeCharset(named);
    (void)MimeCharsetToCodePageExDef(name);

    const QString text = NetBufferToUnicode(bytes, codePage);
    (void)NetUndeclaredToUnicode(bytes);
    (void)NetUnicodeToBuffer(text, codePage);
    const TNetCsc csc(codePage);
    (void)csc.ToWc(bytes);

    for (qsizetype pos = 0; pos < bytes.size();) {
        const qsizetype next = NetStrNextChar(bytes, pos, codePage);
        check(next > pos && next <= bytes.size());
        pos = next;
    }

    // Text without lone surrogates survives both Unicode forms (a leading byte-order mark is
    // read as such); the input read as UTF-16 units reaches every such text.
    const QString units = fuzz::text(bytes, true);
    if (units.isValidUtf16() && !units.startsWith(QChar(0xFEFF)) && !units.startsWith(QChar(0xFFFE))) {
        check(NetBufferToUnicode(NetUnicodeToBuffer(units, 65001), 65001) == units);
        check(NetBufferToUnicode(NetUnicodeToBuffer(units, 1200), 1200) == units);
    }
    return 0;
}
