// Address extraction from address lists of any text: the bare addresses come out one per entry,
// and quoting never makes them grow beyond a bound.
#include "headers/ExtractEmail.h"
#include "FuzzInput.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(fuzz::bytes(data, size));
    const bool utf16 = in.byte() & 1;
    const QString list = fuzz::text(in.rest(), utf16);
    const QString bare = ExtractEmail(list);
    // a local part may come out quoted, its backslashes and quotes escaped: at most doubled,
    // plus two quotes for each entry
    check(bare.size() <= 3 * list.size() + 2);
    (void)ExtractEmail(bare);
    return 0;
}
