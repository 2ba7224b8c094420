// Address extraction from address lists of any text: the bare addresses come out one per entry,
// never longer than the list.
#include "ExtractEmail.h"
#include "FuzzInput.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(fuzz::bytes(data, size));
    const bool utf16 = in.byte() & 1;
    const QString list = fuzz::text(in.rest(), utf16);
    const QString bare = ExtractEmail(list);
    check(bare.size() <= list.size());
    (void)ExtractEmail(bare);
    return 0;
}
