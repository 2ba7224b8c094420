// FilteringHeaderExtractor: the session's header extractor that decodes each fetched header
// (HeaderExtractor) and runs the header filters on it.
#pragma once

#include "headers/HeaderExtractor.h"
#include "headers/HeaderFilters.h"
#include "settings/MailboxSettings.h"
#include "settings/Preferences.h"
#include "session/SessionHeaders.h"

#include <QTimeZone>

#include <functional>
#include <memory>

// The lower-cased custom header keys of the preferences' table; empty keys when the table
// does not hold three lines.
[[nodiscard]] ExtraHdrKeys ExtraHdrKeysFrom(const PrefSettings &pref);

class FilteringHeaderExtractor final : public IHeaderExtractor {
public:
    // `filters` must outlive the extractor; dates are converted to `zone`.
    explicit FilteringHeaderExtractor(HeaderFilters &filters,
                                      QTimeZone zone = QTimeZone::systemTimeZone());
    ~FilteringHeaderExtractor() override;
    FilteringHeaderExtractor(const FilteringHeaderExtractor &) = delete;
    FilteringHeaderExtractor &operator=(const FilteringHeaderExtractor &) = delete;

    // At each opening: the custom header keys and colours of the preferences, and the
    // mailbox's valid accounts and deletion switches.
    void Configure(const PrefSettings &pref, const ServSettings &serv);
    // The archive step of the open mailbox; nullptr when it does not archive.
    void SetArchive(IMessageArchive *archive) { m_extractor.SetArchive(archive); }

    bool ExtractHeader(const QByteArray &message, TMailItem &item, const HeaderContext &ctx) override;

    // The filters' diagnostic lines (AddDebug); the context's log takes the timed lines.
    std::function<void(const QString &)> OnDebug;
    // An entry was filled: its index in the session's list (the context's), -1 unknown.
    std::function<void(int index)> OnRepaint;

private:
    class View;
    HeaderFilters &m_filters;
    std::unique_ptr<View> m_view;
    const HeaderContext *m_ctx = nullptr;   // of the extraction running
    ExtractorSettings m_settings;
    HeaderExtractor m_extractor;
};
