// POP3 reply lines through the parses every reply passes: numbers (STAT, LIST, LAST), UIDL
// lines, the greeting's stamp, dot-unstuffing and the header capture of RETR and TOP replies.
#include "FuzzInput.h"
#include "Pop3Wire.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(fuzz::bytes(data, size));
    Pop3Wire::HeaderCapture capture;
    capture.start();
    while (!in.atEnd()) {
        const QByteArrayView line = in.piece('\n');
        for (const bool single : {false, true}) {
            const Pop3Wire::Numbers n = Pop3Wire::ParseNumbers(line, single);
            check(n.first >= 0 && n.second >= 0);   // saturated, never wrapped
        }
        const Pop3Wire::UidlLine u = Pop3Wire::ParseUidl(line);
        check(u.msgNum >= 0 && u.uidl.size() <= line.size());
        for (const char c : u.uidl)
            check(uchar(c) >= 33 && uchar(c) <= 126);
        const QByteArray stamp = Pop3Wire::GreetingStamp(line);
        check(stamp.isEmpty() || (stamp.startsWith('<') && stamp.endsWith('>') && line.contains(stamp)));
        const QByteArrayView plain = Pop3Wire::Unstuff(line);
        check(plain.size() >= line.size() - 1 && line.endsWith(plain));
        if (capture.active) {
            capture.feed(line.toByteArray());
            check(capture.data().size() <= Pop3Wire::HeaderCapture::MaxValue);
            check(capture.subject.size() <= Pop3Wire::HeaderBudget::MaxField);
            check(capture.cc.size() <= Pop3Wire::HeaderBudget::MaxBlock);
            (void)capture.keyword();
        }
    }
    return 0;
}
