// HtmlImages: image requests, the tracking rule and the download slots.
#include "message/HtmlImages.h"

#include "ExceptionText.h"
#include "message/MessageDisplay.h"
#include "SslHttpCli.h"
#include "TextControls.h"
#include "zepsubs1.h"

#include <QCoreApplication>

#include <climits>
#include <exception>

using namespace Qt::Literals::StringLiterals;

namespace {

// The text after "cid:" is cut to this many characters before it is compared with the parts'
// content ids.
constexpr qsizetype kMaxContentId = 999;
// A last path segment longer than this counts as tracking in IsTrackingImage.
constexpr qsizetype kMaxTrackingName = 65;

QEvent::Type httpStartEvent()
{
    // The type is registered once, on the first call, and every later call returns that same type,
    // which event() compares against.
    static const auto type = QEvent::Type(QEvent::registerEventType(QEvent::User + WM_TV_HTTP_START));
    return type;
}

QString lastSegment(const QString &src)
{
    return src.mid(src.lastIndexOf(u'/') + 1).toLower();
}

} // namespace

bool IsTrackingImage(const QString &src)
{
    const QString name = lastSegment(src);
    return !name.contains(u'.') || src.contains(u'?') || name.size() > kMaxTrackingName;
}

// Checked in order: a cid: address matches a part by content id. Otherwise a part named like the
// last segment is used. Otherwise the answer is Wait, and queue is set only for an http address
// when remote images are on and the tracking rule lets it through.
TImageAnswer ResolveImageRequest(const QString &src, const QList<TImagePart> &parts, bool remoteImages,
                                 bool allowTracking)
{
    TImageAnswer a;
    const QString shown = BlankControls(src);   // the mail's address and names, as the log lines show them
    if (src.startsWith(u"cid:"_s)) {
        a.logs << u"Html Image Request: "_s + shown;
        // The id is compared as UTF-8 bytes. An empty ContentId is skipped, so a bare "cid:"
        // cannot pick an unlabelled part.
        const QByteArray id = src.mid(4, kMaxContentId).toUtf8();
        for (int i = 0; i < parts.size(); ++i) {
            if (!parts[i].ContentId.isEmpty() && parts[i].ContentId == id) {
                a.kind = TImageAnswer::Part;
                a.part = i;
                a.logs << u"Html Image Found: "_s + BlankControls(parts[i].Name) + u", "_s + SizeText(parts[i].Size);
                return a;
            }
        }
        a.logs << u"Html Image ContentId Not Found"_s;
        return a;
    }
    const QString name = lastSegment(src);
    const bool http = src.startsWith(u"http"_s);
    // Returns the answer with no log for a non-http address with no dot, or only a leading one,
    // such as "logo" (indexOf gives -1).
    if (src.indexOf(u'.') < 1 && !http)
        return a;
    for (int i = 0; i < parts.size(); ++i) {
        if (!parts[i].Name.isEmpty() && parts[i].Name.toLower() == name) {
            a.kind = TImageAnswer::Part;
            a.part = i;
            a.logs << u"Html Image Request: "_s + shown << u"Html Image Found: "_s + BlankControls(parts[i].Name);
            return a;
        }
    }
    a.kind = TImageAnswer::Wait;
    if (!remoteImages || !http)
        return a;
    a.logs << u"Html Image Request: "_s + shown;
    // An ignored tracking image stays Wait but is never queued.
    if (!allowTracking && IsTrackingImage(src)) {
        a.logs << u"Tracking Html Image Ignored: "_s + shown;
        return a;
    }
    a.queue = true;
    return a;
}

THtmlImages::THtmlImages(Host host, QObject *parent) : QObject(parent), m_host(std::move(host)) {}

THtmlImages::~THtmlImages()
{
    // Clearing each handler first keeps a completion, whose handler captures this, from running
    // into a half-destroyed object.
    for (SlotData &s : m_slots)
        if (s.client)
            s.client->OnRequestDone = nullptr;   // children go with this object, silently
}

void THtmlImages::log(const QString &text) const
{
    // Lines carry image addresses from the mail and what servers answered about them.
    if (m_host.logTime)
        m_host.logTime(BlankControls(text));
}

QString THtmlImages::StatusText() const
{
    // Waiting is total minus done; e.g. 5 queued and 2 finished shows "Done 2, Waiting 3".
    return u"Images: Done "_s + QString::number(m_doneImages) + u", Waiting "_s
           + QString::number(m_totImages - m_doneImages);
}

void THtmlImages::showStatus() const
{
    if (m_host.status)
        m_host.status(StatusText());
}

void THtmlImages::ResetCounters()
{
    m_totImages = 0;
    m_doneImages = 0;
}

void THtmlImages::Queue(const QString &src, const QString &logLine)
{
    // Only the queue and the total change here; nothing starts until StartQueued or QueueSingle
    // posts a start event.
    m_queued.append(src);
    log(logLine + src);
    ++m_totImages;
    showStatus();
}

void THtmlImages::StartQueued()
{
    // Nothing was queued since the last ResetCounters, so there is no log and no event.
    if (m_totImages <= 0)
        return;
    log(u"Starting to download "_s + QString::number(m_totImages) + u" external images"_s);
    // One event fills one slot. WMTVHTTPSTART posts the next event itself while images wait and
    // sessions remain, so downloads start one per event.
    postStart();
}

void THtmlImages::QueueSingle(const QString &src)
{
    // A non-http address is dropped without being counted.
    if (!src.startsWith(u"http"_s))
        return;
    Queue(src, u"Single Html Image Queued for Download: "_s);
    postStart();
}

void THtmlImages::postStart()
{
    // Posting defers the start to the event loop, so the caller returns before any connection
    // begins.
    QCoreApplication::postEvent(this, new QEvent(httpStartEvent()));
}

bool THtmlImages::event(QEvent *e)
{
    if (e->type() != httpStartEvent())
        return QObject::event(e);
    // Exceptions are logged here so none escapes into the event dispatch; the event counts as
    // handled either way.
    try {
        WMTVHTTPSTART();
    } catch (const std::exception &ex) {
        log(u"!! Failed to Start HTTP Download: "_s + ExceptionText(ex));
    }
    return true;
}

DownloadSlotView THtmlImages::Slot(int slot) const
{
    // An out-of-range slot reads as an idle default view, which DecideHousekeeping never stops.
    if (slot < 0 || slot >= kHttpSlots)
        return {};
    const SlotData &s = m_slots[std::size_t(slot)];
    // Only StateRequest counts as requesting, so a slot in StateCancel is not stopped again by the
    // timer.
    return {s.state == StateRequest, s.startTick};
}

void THtmlImages::WMTVHTTPSTART()
{
    if (m_queued.isEmpty()) {
        log(u"No more queued image downloads"_s);
        return;
    }
    int slot = -1;
    // Takes the lowest-numbered slot whose state is at most StateFree.
    for (int i = 0; i < kHttpSlots && slot < 0; ++i)
        if (m_slots[std::size_t(i)].state <= StateFree)
            slot = i;
    if (slot < 0) {
        log(u"No free sessions for image downloads"_s);
        return;
    }
    SlotData &s = m_slots[std::size_t(slot)];
    const QString address = m_queued.takeFirst();   // leaves the queue whether it starts or not
    log(u"HTTP ["_s + QString::number(slot) + u"] Start image download for: "_s + address);
    try {
        // A client is made once per slot and kept while images are queued. freeClient drops it
        // when the queue runs dry, and a later start builds a fresh one with the same handlers.
        if (!s.client) {
            s.client = new TSslHttpCli(this);
            s.client->OnSessionConnected = [this](TSslHttpCli &c) {
                log(u"HTTP ["_s + QString::number(c.Tag) + u"] Connected to: "_s + c.Host());
            };
            s.client->OnSessionClosed = [this](TSslHttpCli &c) {
                log(u"HTTP ["_s + QString::number(c.Tag) + u"] Closed: "_s + c.Host());
            };
            s.client->OnLocationChange = [this](TSslHttpCli &c, const QString &to) {
                log(u"HTTP ["_s + QString::number(c.Tag) + u"] "_s + c.Location().toString()
                    + u" Redirected to: "_s + to);
            };
            // Only GET completions reach onHttpRequestDone.
            s.client->OnRequestDone = [this](TSslHttpCli &c, THttpRequest rq, quint16 error) {
                if (rq == httpGET)
                    onHttpRequestDone(c, error);
            };
        }
        ++m_curHttpSess;
        // Tag carries the slot number to the log handlers and to the ownership check in
        // onHttpRequestDone.
        s.client->Tag = slot;
        s.client->SslContext = m_host.sslContext ? m_host.sslContext() : nullptr;
        s.client->URL = address;
        s.address = address;
        s.state = StateRequest;
        // DecideHousekeeping measures this tick against kHttpStuckSecs.
        s.startTick = GetTickCountX();
        s.client->GetASync();
    } catch (const std::exception &e) {
        // The slot, its count and the address are all given up: the other images still load.
        log(u"!! Failed to Start HTTP Download: "_s + ExceptionText(e));
        if (s.state == StateRequest && m_curHttpSess > 0)
            --m_curHttpSess;
        s.state = StateFree;
        s.address.clear();
        // The failed image counts as done so that Waiting still reaches zero; the guard keeps done
        // from passing total.
        if (m_doneImages < m_totImages)
            ++m_doneImages;
        showStatus();
    }
    // When every slot is busy no event is posted here; HttpSessionFree posts the next start as a
    // slot frees.
    if (!m_queued.isEmpty() && m_curHttpSess < kHttpSlots)
        postStart();
}

void THtmlImages::onHttpRequestDone(TSslHttpCli &client, quint16 error)
{
    const int slot = client.Tag;
    // Ignores a completion from a client the slot no longer holds, or a tag outside the slot
    // range.
    if (slot < 0 || slot >= kHttpSlots || m_slots[std::size_t(slot)].client != &client)
        return;
    SlotData &s = m_slots[std::size_t(slot)];
    const QString tag = u"HTTP ["_s + QString::number(slot) + u"] "_s;
    // With the view hidden, the slot is freed without counting the image as done or logging an
    // outcome.
    if (m_host.viewVisible && !m_host.viewVisible()) {
        HttpSessionFree(slot);
        return;
    }
    if (m_doneImages < m_totImages)
        ++m_doneImages;
    showStatus();
    if (error != 0 || s.state == StateCancel) {
        QString problem = client.ReasonPhrase();
        // timedOut is checked before the abort error, so a timer stop is named a timeout whatever
        // error its abort reported.
        if (s.timedOut)
            problem = u"Timeout on Slow Download"_s;
        else if (error == httperrAborted)
            problem = u"Stopped by User"_s;
        else if (s.state == StateCancel)
            problem = u"Timeout on Slow Download"_s;
        else if (problem.isEmpty())
            problem = u"Unexpected Request Termination"_s;
        log(tag + u"Completed, Failed - "_s + problem);
    } else if (client.StatusCode() != 200) {
        log(tag + u"Completed, Failed - "_s + u"Error "_s + client.ReasonPhrase());
    } else if (s.state == StateRequest) {
        log(tag + u"Completed, OK - "_s + s.address + u", Size: "_s
            + IntToCStr(int(qMin<qint64>(client.RcvdCount(), INT_MAX))));
        try {
            // A throw while displaying is logged, and the slot is still freed below.
            if (m_host.displayImage)
                m_host.displayImage(s.address, client.RcvdData());
            log(tag + u"Image Displayed"_s);
        } catch (const std::exception &e) {
            log(tag + u"!! Exception Displaying Image: "_s + ExceptionText(e));
        }
    }
    HttpSessionFree(slot);
}

void THtmlImages::freeClient(SlotData &s)
{
    if (!s.client)
        return;
    // The slot forgets the client first, so a late completion fails the ownership check in
    // onHttpRequestDone.
    TSslHttpCli *client = std::exchange(s.client, nullptr);
    client->OnRequestDone = nullptr;
    try {
        client->Close();
    } catch (...) {
        // closing a connection that is going anyway
    }
    client->deleteLater();   // this may run inside the client's own completion
}

void THtmlImages::HttpSessionFree(int slot)
{
    if (slot < 0 || slot >= kHttpSlots)
        return;
    SlotData &s = m_slots[std::size_t(slot)];
    try {
        // The count drops only for a slot that was busy, so freeing an idle slot again leaves it
        // unchanged.
        if (s.state > StateFree && m_curHttpSess > 0)
            --m_curHttpSess;
        s.state = StateFree;
        s.timedOut = false;
        s.address.clear();
        // While images are queued, the client is kept for reuse and the next start is posted;
        // otherwise it is closed and deleted.
        if (!m_queued.isEmpty())
            postStart();
        else
            freeClient(s);
    } catch (const std::exception &e) {
        log(u"!! Failed to Free Session: "_s + ExceptionText(e));
        s.state = StateFree;
    }
}

void THtmlImages::HttpStopSessions()
{
    // The queue is cleared first, so the slot frees during the aborts release their clients
    // instead of posting new starts.
    m_queued.clear();
    for (int i = 0; i < kHttpSlots; ++i) {
        SlotData &s = m_slots[std::size_t(i)];
        // Slots below StateRequest are idle: only their client is released.
        if (s.state < StateRequest) {
            freeClient(s);
            continue;
        }
        // The slot is marked cancelled before Abort, so a completion inside Abort logs a failure
        // instead of displaying the image.
        s.state = StateCancel;
        if (s.client) {
            try {
                s.client->Abort();   // its completion frees the slot before Abort returns
            } catch (...) {
                // an abort that fails leaves nothing running
            }
        }
        // A slot that Abort's completion already freed is left alone; otherwise it is freed here.
        if (s.state != StateFree)
            HttpSessionFree(i);
    }
}

void THtmlImages::HttpStopSlot(int slot)
{
    if (slot < 0 || slot >= kHttpSlots)
        return;
    SlotData &s = m_slots[std::size_t(slot)];
    // Only a running request is stopped; a slot that is already cancelling is left to finish.
    if (s.state != StateRequest)
        return;
    s.state = StateCancel;
    // timedOut makes the completion log a slow-download timeout; HttpSessionFree clears it.
    s.timedOut = true;
    if (s.client) {
        try {
            s.client->Abort();
        } catch (...) {
            // as above
        }
    }
    if (s.state != StateFree)
        HttpSessionFree(slot);
}
