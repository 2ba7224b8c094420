// Arbitrary header text through UnfoldHdrValue and the encoded-word decoder.
#include "MimeDec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray unfolded = UnfoldHdrValue(text);
    if (unfolded.size() > text.size())
        abort();   // unfolding never lengthens a value
    QByteArray charset;
    (void)DecodeMimeInlineValueEx(unfolded, charset);
    (void)DecodeMimeInlineValueEx(text, charset);
    (void)DecodeQuotedPrintable(text);
    return 0;
}
