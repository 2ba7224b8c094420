// Comma text (saved-header lines, preference lists): split, the streaming reader, and the round
// trip join -> split, which must give back the same items.
#include "CommaText.h"
#include "FuzzInput.h"

#include <QList>

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(fuzz::bytes(data, size));
    const bool utf16 = in.byte() & 1;
    const QString text = fuzz::text(in.rest(), utf16);
    const QStringList items = CommaTextSplit(text);

    CommaTextReader reader(text);
    QStringView item;
    qsizetype n = 0;
    while (reader.Next(item)) {
        check(n < items.size() && item == items[n]);
        ++n;
    }
    check(n == items.size());

    // One empty item joins to the empty text, which is no item: the form cannot say it.
    if (items != QStringList{QString()})
        check(CommaTextSplit(CommaTextJoin(items)) == items);
    return 0;
}
