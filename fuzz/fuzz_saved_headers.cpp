// The saved-headers file: its lines and every entry read from them. Round trips: lines written
// and read again are the same lines; an entry restored, saved and restored again saves the same.
#include "FuzzInput.h"
#include "MailItem.h"
#include "store/SavedHeaders.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(fuzz::bytes(data, size));
    const bool dates = in.byte() & 1;
    const QStringList lines = SplitSavedLines(in.rest().toByteArray());
    check(SplitSavedLines(JoinSavedLines(lines)) == lines);
    (void)HighestSequential(lines);

    SavedHeaders saved;
    saved.SetLines(lines);
    for (const QString &line : lines) {
        TMailItem item;
        if (!RestoreSavedLine(line, item) || !HasSavedHeaderLine(item))
            continue;
        (void)RestoredMailState(line);
        const QString written = SavedHeaderLine(item, dates);
        check(SavedHeaderLineIs(item, dates, written));
        TMailItem again;
        check(RestoreSavedLine(written, again));
        check(SavedHeaderLine(again, dates) == written);
        (void)saved.Restore(item);
    }
    return 0;
}
