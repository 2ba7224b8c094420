// The header filters: rule lines and header fields of any text through the rule parser, the
// check of the lists, the line test of the filter dialog and the domain and control-character
// helpers.
#include "FuzzInput.h"
#include "NetCharset.h"
#include "TextControls.h"
#include "headers/HeaderFilters.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(fuzz::bytes(data, size));
    const uchar flags = in.byte();
    const auto field = [&in] { return QString::fromUtf8(in.piece('\t')); };
    const ExtraHdrKeys keys{field(), field(), field()};
    TMailItem item;
    item.HdrFrom = field();
    item.HdrTo = field();
    item.HdrSubject = field();
    item.HdrCC = field();
    item.HdrXTo = field();
    item.HdrXFrom = field();
    item.MailAllHeaders = field();
    item.MailPartBody = field();
    item.HdrExtra = {field(), field(), field()};
    item.HdrCodePage = int(flags) * 251;
    const QStringList lines = QString::fromUtf8(in.rest()).split(u'\n');
    const qsizetype half = lines.size() / 2;
    const FilterRuleList include(lines.first(half), keys);
    const FilterRuleList white(lines.sliced(half), keys);
    const FilterRuleList exclude(lines, keys);

    const FilterFields fields(item, flags & 1);
    QString info;
    int listNr = -1;
    (void)CheckHeaders(fields, &include, info, listNr, &white, &exclude);
    check(listNr >= kListNone && listNr <= kListWhite);
    (void)CheckNonLatin(item, info);
    (void)TestFilterLines(lines.first(half), lines.sliced(half), keys);

    (void)ExtractDomain(item.HdrFrom);
    const QString blanked = BlankControls(item.HdrSubject);
    for (const QChar c : blanked)
        check(c.unicode() >= 0x20 && (c.unicode() < 0x7f || c.unicode() > 0x9f));
    (void)GetCharSetLang(item.HdrCodePage);
    return 0;
}
