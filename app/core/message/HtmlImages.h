// HtmlImages: the HTML view's image requests (answered from the message's parts, or queued for
// download) and the four download slots of remote images.
#pragma once

#include "message/HousekeepingRules.h"

#include <QByteArray>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

class TSslContext;
class TSslHttpCli;

// Posted to start the next queued image download after the current handler.
inline constexpr int WM_TV_HTTP_START = 1869;

// One decoded part as an image request sees it.
struct TImagePart {
    QString Name;           // the part's name, else its file name
    QByteArray ContentId;   // without the angle brackets
    qint64 Size = 0;
};

// The answer to one image request.
struct TImageAnswer {
    enum Kind { None, Part, Wait } kind = None;
    int part = -1;          // Part: the index of the part to show
    bool queue = false;     // Wait: the source is to be downloaded
    QStringList logs;       // logged with the time of day, in order
};

// The tracking-image rule: a remote image whose last path segment has no ".", is longer than 65
// characters, or whose address holds a "?" is taken for a tracking image.
[[nodiscard]] bool IsTrackingImage(const QString &src);

// Answers one image request of the HTML view. "cid:" sources match a part's content id exactly;
// any other source matches a part by its last path segment, letter case ignored; what no part
// answers waits for a download (queued only for http sources with remote images on, and never a
// tracking image unless those are allowed). Nothing is ever read from a local file.
[[nodiscard]] TImageAnswer ResolveImageRequest(const QString &src, const QList<TImagePart> &parts,
                                               bool remoteImages, bool allowTracking);

// Download slot states.
enum THttpSlotState { StateNever = 0, StateFree = 1, StateRequest = 2, StateWaiting = 3, StateCancel = 4 };

// The remote image downloads of the message shown: a queue of addresses and four slots, each with
// a client kept while more downloads wait. Starts are posted (WM_TV_HTTP_START) so a start never
// runs inside a client's event.
class THtmlImages : public QObject {
public:
    struct Host {
        std::function<void(const QString &)> logTime;          // AddDebugTime
        std::function<void(const QString &)> status;           // PopStatus
        std::function<bool()> viewVisible;                     // the HTML view is shown
        // Inserts a downloaded image for its source; raises on bytes that are no image.
        std::function<void(const QString &src, const QByteArray &bytes)> displayImage;
        std::function<TSslContext *()> sslContext;             // the POP3 TLS context, or none
    };

    explicit THtmlImages(Host host, QObject *parent = nullptr);
    ~THtmlImages() override;

    // A new message is shown: the counters restart at 0.
    void ResetCounters();
    // An image request that asked for a download; counts it and shows the status.
    void Queue(const QString &src, const QString &logLine);
    // After the HTML part is loaded: starts the downloads its requests queued.
    void StartQueued();
    // "Remote Image" on a hovered image.
    void QueueSingle(const QString &src);
    // Closing the view: the queue empties, running downloads are aborted.
    void HttpStopSessions();
    // The timer found slot `slot` too slow: cancel, abort, free.
    void HttpStopSlot(int slot);

    [[nodiscard]] DownloadSlotView Slot(int slot) const;
    [[nodiscard]] THttpSlotState State(int slot) const { return m_slots[std::size_t(slot)].state; }
    [[nodiscard]] int CurHttpSess() const { return m_curHttpSess; }
    [[nodiscard]] int TotImages() const { return m_totImages; }
    [[nodiscard]] int DoneImages() const { return m_doneImages; }
    [[nodiscard]] const QStringList &QueuedURLs() const { return m_queued; }
    [[nodiscard]] QString StatusText() const;

protected:
    bool event(QEvent *e) override;

private:
    struct SlotData {
        THttpSlotState state = StateNever;
        quint32 startTick = 0;
        TSslHttpCli *client = nullptr;   // child of this object
        QString address;
        bool timedOut = false;           // stopped by the timer, not by the user
    };
    void postStart();
    void WMTVHTTPSTART();
    void onHttpRequestDone(TSslHttpCli &client, quint16 error);
    void HttpSessionFree(int slot);
    void freeClient(SlotData &s);
    void log(const QString &text) const;
    void showStatus() const;

    Host m_host;
    std::array<SlotData, kHttpSlots> m_slots{};
    QStringList m_queued;
    int m_curHttpSess = 0;
    int m_totImages = 0;
    int m_doneImages = 0;
};
