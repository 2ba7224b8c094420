// MainFormMessageWindow: the message reading's view of the main window (IMessageWindow).
#pragma once

#include "message/MessageReading.h"
#include "settings/MailboxSettings.h"
#include "settings/Preferences.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TMainForm;
class TTextViewFill;
class IMessageBoxes;
class QAction;
class QLabel;
class QPushButton;
class QUrl;

// What the message view needs of the main window beyond its public face.
struct MessageWindowPort {
    IMessageBoxes *Messages = nullptr;                     // the window's message boxes; required
    std::function<bool(const QUrl &)> OpenUrl;
    std::function<std::optional<ServSettings>()> Mailbox;  // the selected mailbox's settings, if any
    std::function<PrefSettings()> Prefs;                   // the preferences as they stand
    std::function<std::vector<TMailItem> *()> ArchiveItems;   // the open archive's entries, if any
    std::function<void()> ReadBodyCommandsChanged;
    std::function<void(const QString &)> ShowHtml;
    std::function<void()> StopImages;
    std::function<void()> LayOut;
};

// What reading a message asks of the main window, painted on its controls.
class TMainFormMessageWindow : public IMessageWindow {
public:
    TMainFormMessageWindow(TMainForm &form, MessageWindowPort port);
    ~TMainFormMessageWindow() override;

    [[nodiscard]] TDispState DispState() const override;
    void SetDispState(TDispState state) override;
    // The read-message button follows the display state and the end of header reading; none
    // starts while a relay run goes on.
    [[nodiscard]] bool ReadButtonEnabled() const override;
    [[nodiscard]] bool RelayRunning() const override;
    [[nodiscard]] bool ArchiveOpen() const override;
    [[nodiscard]] bool SpamChecksTicked() const override;
    [[nodiscard]] int MaxMessLines() const override;
    [[nodiscard]] QString SaveFolder() const override;
    [[nodiscard]] bool DebugOn() const override;
    [[nodiscard]] TShowFormat ShowFormat() const override;
    [[nodiscard]] ArchiveOwner ArchiveMailbox() const override;

    [[nodiscard]] int SelectedRow() const override;
    [[nodiscard]] qint64 GetMessNr(int row) const override;
    [[nodiscard]] qint64 MailTot() const override;
    std::vector<TMailItem> &MailItems() override;

    void ApplyReadBodyOpts(const TReadBodyOpts &) override;
    void ShowProgress(qint64 expectedSize) override;
    void HideProgress() override;
    void UpdateProgress(qint64 done, qint64 expected) override;
    void ShowHeaderList(bool show) override;
    void FocusRow(int row) override;
    void HideMessage() override;
    void ShowTitle(const TDispTitle &title, bool visible) override;
    void SetPartsButton(const QString &caption) override;
    void SetMessageButton(bool) override {}
    // A long text goes into the view by parts from the event loop: the progress panel shows how
    // far, and the status lines of the reading come once it is filled. Hiding the message (Close
    // Message, another format, closing the mailbox) stops the fill.
    void ShowText(const QString &text) override;
    [[nodiscard]] bool Filling() const;
    // A fill still running ends now, the rest of the text put in at once.
    void FinishFill();
    void ShowHtml(const QString &html) override;
    void ShowImage(const QByteArray &bytes, const QString &name) override;
    void StopImages() override;
    void LayOut() override;
    void Status(const QString &text) override;
    void Log(const QString &text, bool timed) override;
    void Beep() override;
    bool ConfirmOpen(const QString &path) override;
    void OpenFile(const QString &path) override;

    static constexpr std::array<TShowFormat, 4> Formats = {TShowFormat::Raw, TShowFormat::Simple,
                                                         TShowFormat::Decoded, TShowFormat::Html};
    std::array<QAction *, 4> m_formats{};
    QLabel *TitleFrom = nullptr;
    QLabel *TitleDate = nullptr;
    QPushButton *doAttachment = nullptr;

private:
    void fillProgress(int percent);
    void fillEnded();

    TMainForm &m_form;
    MessageWindowPort m_port;
    std::unique_ptr<TTextViewFill> m_fill;
    std::optional<QString> m_heldStatus;   // the last status line asked for while the view fills
    std::vector<TMailItem> m_noItems;
};
