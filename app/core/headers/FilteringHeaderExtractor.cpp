/*
 * Decodes each fetched header through HeaderExtractor using the session's settings and the context
 * of the current call. Configure stores the custom header keys and passes keys, colours and
 * mailbox switches to the shared filters. Each ExtractHeader pushes the settings to the extractor
 * and exposes its context to View, which sends log lines to that context while the call runs.
 */
#include "headers/FilteringHeaderExtractor.h"

using namespace Qt::Literals::StringLiterals;

ExtraHdrKeys ExtraHdrKeysFrom(const PrefSettings &pref)
{
    ExtraHdrKeys keys;
    // Keys stay empty unless ExtraHdrsFrom yields a table. Names are trimmed and lower-cased
    // because the extractor matches them against lower-cased header lines.
    if (const auto hdrs = ExtraHdrsFrom(pref.PrefExtraHdr))
        for (std::size_t k = 0; k < keys.size(); ++k)
            keys[k] = (*hdrs)[k].Name.trimmed().toLower();
    return keys;
}

// The extractor's reports, passed to the session's log and the window's hooks.
class FilteringHeaderExtractor::View final : public IExtractorView {
public:
    explicit View(FilteringHeaderExtractor &owner) : m_owner(owner) {}
    void AddDebugTime(const QString &text) override
    {
        // Timed lines are dropped when no extraction is running or its context has no log.
        if (m_owner.m_ctx && m_owner.m_ctx->Log)
            m_owner.m_ctx->Log(text);
    }
    void AddDebug(const QString &text) override
    {
        // Without an OnDebug hook, diagnostic lines go to the context's log.
        if (m_owner.OnDebug)
            m_owner.OnDebug(text);
        else
            AddDebugTime(text);
    }
    void RepaintEntry(int index) override
    {
        if (m_owner.OnRepaint)
            m_owner.OnRepaint(index);
    }

private:
    FilteringHeaderExtractor &m_owner;
};

FilteringHeaderExtractor::FilteringHeaderExtractor(HeaderFilters &filters, QTimeZone zone)
    : m_filters(filters), m_view(std::make_unique<View>(*this)),
      m_extractor(filters, *m_view,
                  [this] {
                      return m_ctx && m_ctx->Now.isValid() ? m_ctx->Now
                                                            : QDateTime::currentDateTime();
                  },
                  std::move(zone))
{
}

FilteringHeaderExtractor::~FilteringHeaderExtractor() = default;

void FilteringHeaderExtractor::Configure(const PrefSettings &pref, const ServSettings &serv)
{
    m_settings.ExtraHdrs = ExtraHdrKeysFrom(pref);
    m_filters.SetExtraKeys(m_settings.ExtraHdrs);
    m_filters.SetColours(ColorFromStored(pref.PrefColorSpamMail), ColorFromStored(pref.PrefColorWhiteMail));
    m_filters.SetMailbox(serv.ServValidAcc, serv.ServDelInvAddr, serv.ServDelSpam);
}

bool FilteringHeaderExtractor::ExtractHeader(const QByteArray &message, TMailItem &item, const HeaderContext &ctx)
{
    m_settings.NewMailColour = ctx.NewMailColour;
    m_settings.HdrSinceDT = ctx.HdrSinceDT;
    // Keys set by Configure reach the extractor only here, together with this call's colour and
    // since-date.
    m_extractor.SetSettings(m_settings);
    m_ctx = &ctx;
    // Clears m_ctx on every exit, including an exception, so View never reads a context that no
    // longer exists.
    struct Reset {
        const HeaderContext *&ctx;
        ~Reset() { ctx = nullptr; }
    } reset{m_ctx};
    return m_extractor.ExtractHeader(item, ctx.Index, message, ctx.MessageCut);
}
