// ReadBodyOpts: the enabled-command table.
#include "window/ReadBodyOpts.h"

#include <initializer_list>

// Each command's flag is set exactly once from the state and the tick. A state outside the none,
// header and body groups leaves every flag off except mmMailboxClose, which is on whenever the
// state is not DStateNone.
TReadBodyOpts ReadBodyOptsFor(TDispState state, bool spamChecksTicked)
{
    const bool none = state == DStateNone;
    const bool headers = state == DStateShowHeaders || state == DStateShowArchHdrs;
    const bool body = state == DStateShowBody || state == DStateShowArchBody;

    TReadBodyOpts opts;
    for (TBodyCmd c : {TBodyCmd::mmMailboxOpen, TBodyCmd::mmOpenArchive, TBodyCmd::doOpen,
                       TBodyCmd::mmPrefs, TBodyCmd::mmServersEdit, TBodyCmd::mmServersNew,
                       TBodyCmd::ServList, TBodyCmd::mmSelectHeaders})
        opts.Set(c, none);
    opts.Set(TBodyCmd::mmMailboxClose, !none);
    // Both exit commands are on in all three known groups, so only an unknown state disables
    // exiting.
    for (TBodyCmd c : {TBodyCmd::doExit, TBodyCmd::mmExit})
        opts.Set(c, none || headers || body);
    for (TBodyCmd c : {TBodyCmd::mmHeaderBody, TBodyCmd::mmHdrDelSel, TBodyCmd::mmHdrDelClr,
                       TBodyCmd::mmHdrDelAll, TBodyCmd::mmHdrClrAll})
        opts.Set(c, headers);
    opts.Set(TBodyCmd::mmRelayMessage, headers || body);
    // Rechecking for spam needs a header list and the mailbox's spam checks ticked.
    opts.Set(TBodyCmd::mmRecheckforSpam, headers && spamChecksTicked);
    // Only DStateShowHeaders enables this, not DStateShowArchHdrs.
    opts.Set(TBodyCmd::mmDownloadHeadersAgain, state == DStateShowHeaders);
    for (TBodyCmd c : {TBodyCmd::mmMailReply, TBodyCmd::mmBodyClose, TBodyCmd::mmAttachments,
                       TBodyCmd::mmPrint, TBodyCmd::mmSaveAs})
        opts.Set(c, body);
    return opts;
}
