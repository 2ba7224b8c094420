// MainFormMessageWindow: the message reading's view of the main window (IMessageWindow).
#pragma once

#include "message/MessageReading.h"

#include <array>
#include <vector>

// Forward declarations are enough here, because only pointers and a reference to these types
// appear.
class TMainForm;
class QAction;
class QLabel;
class QPushButton;

// What reading a message asks of the main window, painted on its controls.
class TMainFormMessageWindow : public IMessageWindow {
public:
    // Holds the form by reference, so the form must outlive this adapter.
    explicit TMainFormMessageWindow(TMainForm &form) : m_form(form) {}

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

    [[nodiscard]] int SelectedRow() const override;
    [[nodiscard]] qint64 GetMessNr(int row) const override;
    [[nodiscard]] qint64 MailTot() const override;
    // Returns a mutable reference, so callers can change the item list in place.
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
    // Ignores the request and leaves the message button unchanged.
    void SetMessageButton(bool) override {}
    void ShowText(const QString &text) override;
    void ShowHtml(const QString &html) override;
    void ShowImage(const QByteArray &bytes, const QString &name) override;
    void StopImages() override;
    void LayOut() override;
    void Status(const QString &text) override;
    void Log(const QString &text, bool timed) override;
    void Beep() override;
    bool ConfirmOpen(const QString &path) override;
    void OpenFile(const QString &path) override;

    // Four show formats, the same count as the slots of m_formats.
    static constexpr std::array<TShowFormat, 4> Formats = {TShowFormat::Raw, TShowFormat::Simple,
                                                         TShowFormat::Decoded, TShowFormat::Html};
    // Value-initialised to four null pointers until they are set from outside.
    std::array<QAction *, 4> m_formats{};
    // Public, and null until assigned from outside.
    QLabel *TitleFrom = nullptr;
    QLabel *TitleDate = nullptr;
    QPushButton *doAttachment = nullptr;

private:
    // The form is not owned by this adapter.
    TMainForm &m_form;
    std::vector<TMailItem> m_noItems;
};
