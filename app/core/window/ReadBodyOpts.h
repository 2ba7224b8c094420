// ReadBodyOpts: which main-window commands are enabled in each display state.
#pragma once

#include "MailItem.h"

#include <bitset>

// The commands whose enabled state follows the display state; named as the main window names them.
enum class TBodyCmd : int {
    mmMailboxOpen,
    mmOpenArchive,
    doOpen,
    mmPrefs,
    mmServersEdit,
    mmServersNew,
    ServList,
    mmSelectHeaders,
    mmMailboxClose,
    doExit,
    mmExit,
    mmHeaderBody,
    mmRelayMessage,
    mmHdrDelSel,
    mmHdrDelClr,
    mmHdrDelAll,
    mmHdrClrAll,
    mmRecheckforSpam,
    mmDownloadHeadersAgain,
    mmMailReply,
    mmBodyClose,
    mmAttachments,
    mmPrint,
    mmSaveAs,
};
inline constexpr int BodyCmdCount = int(TBodyCmd::mmSaveAs) + 1;

// The enabled commands of one state.
class TReadBodyOpts {
public:
    [[nodiscard]] bool Enabled(TBodyCmd cmd) const { return m_on.test(std::size_t(cmd)); }
    void Set(TBodyCmd cmd, bool on) { m_on.set(std::size_t(cmd), on); }
    [[nodiscard]] bool operator==(const TReadBodyOpts &) const = default;

private:
    std::bitset<BodyCmdCount> m_on;
};

// SetReadBodyOpts as a pure table: the commands enabled in `state`. `spamChecksTicked` is true when
// the open mailbox deletes mail to invalid accounts or deletes spam using filters. An unknown state
// enables nothing but closing.
[[nodiscard]] TReadBodyOpts ReadBodyOptsFor(TDispState state, bool spamChecksTicked);
