// HeaderExtractor: turns a message received by TOP or RETR into the fields of its TMailItem,
// runs the header filters on it and hands it to the archive.
#pragma once

#include "headers/HeaderFilters.h"
#include "MailItem.h"

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QStringView>
#include <QTimeZone>

#include <functional>
#include <memory>

class ArchiveSession;
class TMimeDecodeEx;

// Why a message cut by the session's cap is not archived (after "Failed to Write Body to File - ").
inline constexpr QStringView kArchiveTooLarge = u"Message Too Large, Only Its First Part Was Received";

// The archive step of a new message.
class IMessageArchive {
public:
    virtual ~IMessageArchive() = default;
    [[nodiscard]] virtual bool Archiving() const = 0;
    virtual void AssignSequence(TMailItem &item) = 0;                          // NewMailSeq
    virtual void ArchiveMessage(TMailItem &item, const QByteArray &message) = 0;
    // A message not archived for `why` (logged already): the session's report counts it.
    virtual void MessageRefused(const QString &why) = 0;
};

// The archive step through the session's ArchiveSession.
class ArchiveSessionStep final : public IMessageArchive {
public:
    explicit ArchiveSessionStep(ArchiveSession &session) : m_session(session) {}
    [[nodiscard]] bool Archiving() const override;
    void AssignSequence(TMailItem &item) override;
    void ArchiveMessage(TMailItem &item, const QByteArray &message) override;
    void MessageRefused(const QString &why) override;

private:
    ArchiveSession &m_session;
};

// What the extractor reports to the main window.
class IExtractorView {
public:
    virtual ~IExtractorView() = default;
    virtual void AddDebugTime(const QString &text) = 0;
    virtual void AddDebug(const QString &text) = 0;
    virtual void RepaintEntry(int index) = 0;   // the entry's row, or the selected row
};

// The settings an extraction uses.
struct ExtractorSettings {
    ExtraHdrKeys ExtraHdrs;        // lower-cased custom header keys; "mta:" is the relaying host
    QColor NewMailColour;          // PrefColorNewMail
    TDateTime HdrSinceDT = 0;      // headers dated before this end the reading (0: never)
};

// Extracts one header at a time; the decoder is kept between messages.
class HeaderExtractor {
public:
    using ClockFn = std::function<QDateTime()>;

    // `now` gives the current time (any zone); dates are converted to `zone`.
    HeaderExtractor(const HeaderFilters &filters, IExtractorView &view, ClockFn now = {},
                    QTimeZone zone = QTimeZone::systemTimeZone());
    ~HeaderExtractor();
    HeaderExtractor(const HeaderExtractor &) = delete;
    HeaderExtractor &operator=(const HeaderExtractor &) = delete;

    void SetSettings(const ExtractorSettings &settings) { m_settings = settings; }
    // The archive step of the open mailbox; nullptr when it does not archive.
    void SetArchive(IMessageArchive *archive) { m_archive = archive; }

    // Steps of one extraction, on entry `index`; true when its date ends header reading. A `cut`
    // message (the first part of a larger one) is never archived: an archive holds whole
    // messages only.
    bool ExtractHeader(TMailItem &item, int index, const QByteArray &message, bool cut = false);

private:
    struct Working;
    void decode(const QByteArray &message);
    void headerLines(TMailItem &item, Working &w) const;
    void firstTextPart(TMailItem &item);
    bool messageDate(TMailItem &item, const Working &w);
    void receivedLines(TMailItem &item, Working &w) const;
    void repairAddresses(TMailItem &item, const Working &w);

    const HeaderFilters &m_filters;
    IExtractorView &m_view;
    ClockFn m_now;
    QTimeZone m_zone;
    ExtractorSettings m_settings;
    IMessageArchive *m_archive = nullptr;
    std::unique_ptr<TMimeDecodeEx> m_decoder;
};

// GetHdrField: when the lower-cased `lowerLine` begins with `tag`, `field` := the text of
// `line` after the tag and one more character, at most 999 characters, trimmed. An empty tag
// never matches.
void GetHdrField(const QString &line, const QString &lowerLine, const QString &tag, QString &field);
