// The saved-headers file: its lines and every entry read from them. Round trips: lines written
// and read again are the same lines; an entry restored, saved and restored again saves the same.
#include "FuzzInput.h"
#include "CommaText.h"
#include "MailItem.h"
#include "store/SavedHeaders.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(fuzz::bytes(data, size));
    const bool dates = in.byte() & 1;
    const QByteArray file = in.rest().toByteArray();
    const QStringList lines = SplitSavedLines(file);
    check(SplitSavedLines(JoinSavedLines(lines)) == lines);
    (void)HighestSequential(lines);

    // The lines kept as bytes are the lines decoded, and an entry restored from a line's bytes
    // is the entry its decoded fields give.
    const SavedFileLines bytes(file);
    check(bytes.Size() == lines.size());
    SavedHeaders saved;
    saved.SetLines(lines);
    for (qsizetype k = 0; k < bytes.Size(); ++k) {
        check(bytes.Text(k) == lines[k]);
        TMailItem item, fromFields;
        const bool restored = RestoreSavedLine(bytes.Line(k), item);
        check(restored == RestoreSavedFields(CommaTextSplit(lines[k]), fromFields));
        check(SavedHeaderLine(item, true) == SavedHeaderLine(fromFields, true));
        if (!restored || !HasSavedHeaderLine(item))
            continue;
        (void)RestoredMailState(lines[k]);
        const QByteArray written = SavedHeaderLine(item, dates).toUtf8();
        check(SavedHeaderLineIs(item, dates, written));
        TMailItem again;
        check(RestoreSavedLine(written, again));
        check(SavedHeaderLine(again, dates).toUtf8() == written);
        (void)saved.Restore(item);
    }
    return 0;
}
