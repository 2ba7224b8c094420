// MessageReading: ReadDispBody, ReadBody, DispMail, CloseBody and SetReadBodyOpts.
#include "message/MessageReading.h"

#include "ExceptionText.h"
#include "store/ArchiveFiles.h"
#include "message/MessageTexts.h"
#include "message/PartSaver.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace {

// Each embedded message is shown in place of its parent; a message nesting deeper than this is
// shown as text instead of being unwrapped further.
constexpr int MaxEmbeddedDepth = 32;

int intOrMax(qint64 v)
{
    return int(std::clamp<qint64>(v, INT_MIN, INT_MAX));
}

// The message's text with one more line below it.
QString withLineBelow(const QString &text, const QString &line)
{
    if (text.isEmpty())
        return line;
    return text.endsWith(u'\n') ? text + line : text + u'\n' + line;
}

} // namespace

TMessageReading::TMessageReading(IMessageWindow &window, TCustomPop3Cli &pop3)
    : m_win(window), m_pop3(pop3), m_reader(pop3, m_body)
{
    m_reader.OnBodyDone = [this](bool relay, quint16 error) { bodyDone(relay, error); };
    m_reader.OnProgress = [this](qint64 done) {
        if (!m_reader.Relay())
            m_win.UpdateProgress(done, m_curBodySize);
    };
}

TMailItem *TMessageReading::itemAt(qint64 index)
{
    std::vector<TMailItem> &items = m_win.MailItems();
    if (index < 0 || index >= qint64(items.size()))
        return nullptr;
    return &items[std::size_t(index)];
}

const TMailItem *TMessageReading::ShownItem()
{
    return m_showingEmbedded ? nullptr : itemAt(m_curMessItem);
}

void TMessageReading::statusLogged(const QString &text)
{
    m_win.Status(text);
    m_win.Log(text, true);
}

void TMessageReading::failed(const QString &text)
{
    m_win.Log(text, true);
    CloseBody();
    m_win.Status(text);   // after CloseBody, which clears the status line
}

void TMessageReading::SetReadBodyOpts()
{
    m_win.ApplyReadBodyOpts(ReadBodyOptsFor(m_win.DispState(), m_win.SpamChecksTicked()));
}

bool TMessageReading::GetSelectedItem()
{
    m_curMessSel = -1;
    m_curMessNr = -1;
    m_curMessItem = -1;
    if (m_win.DispState() <= DStateGetHeaders)
        return false;
    const int row = m_win.SelectedRow();
    if (row < 0)
        return false;
    const qint64 messNr = m_win.GetMessNr(row);
    if (messNr <= 0)
        return false;
    const qint64 index = m_win.MailTot() - messNr;
    if (!itemAt(index))
        return false;
    m_curMessSel = row;
    m_curMessNr = messNr;
    m_curMessItem = int(index);
    return true;
}

bool TMessageReading::CanShowAttachments() const
{
    const TDispState state = m_win.DispState();
    return (state == DStateShowBody || state == DStateShowArchBody) &&
           m_win.ShowFormat() != TShowFormat::Raw;
}

void TMessageReading::ReadDispBody()
{
    if (!m_win.ReadButtonEnabled() || m_win.RelayRunning()) {
        statusLogged(messagetext::kMailboxNotOpen.toString());
        m_win.Beep();
        return;
    }
    const int previous = m_curMessItem;
    if (!GetSelectedItem())
        return;
    SetReadBodyOpts();
    const TMailItem &item = *itemAt(m_curMessItem);
    m_curBodySize = item.HdrSize;
    m_win.ShowProgress(item.HdrSize);
    m_win.HideMessage();
    m_win.ShowHeaderList(false);

    QString fileName = item.BodyFName;
    if (fileName == u"SPAM" || (!fileName.isEmpty() && !QFileInfo(fileName).isFile()))
        fileName.clear();
    if (!fileName.isEmpty() || m_win.ArchiveOpen()) {
        QByteArray body;
        const QString error = fileName.isEmpty()
            ? messagetext::kArchivedNotFound.toString()
            : GetArchBody(fileName, ArchivedIdOf(item, m_win.ArchiveMailbox()), body,
                          [this](const QString &line) { m_win.Log(line, true); });
        // The server still holds a message of an open mailbox: a copy missing from the archive,
        // empty or cut short is no reason to show less than the whole message.
        constexpr qsizetype tail = sizeof ArchiveRecordTail - 1;
        const bool whole = error.isEmpty() && !body.isEmpty() && body.size() - tail >= item.HdrSize;
        if (m_win.ArchiveOpen() || whole) {
            m_win.SetDispState(DStateShowArchBody);
            if (!error.isEmpty()) {
                failed(error);
                return;
            }
            m_body.SetArchived(std::move(body));
            DispMail(m_curMessItem, -1);
            return;
        }
        m_win.Log(messagetext::kArchivedIncomplete.toString(), true);
    }

    if (previous == m_curMessItem && m_body.HoldsServerMessage(m_curMessNr, item.Uidl)) {
        m_win.Log(messagetext::kAlreadyDownloaded.toString(), true);
        DispMail(m_curMessItem, -1);
        SetReadBodyOpts();
        return;
    }

    statusLogged(messagetext::kReading.toString());
    if (ReadBody(m_curMessNr, false)) {
        m_win.SetDispState(DStateGetBody);
    } else {
        SetReadBodyOpts();
        m_win.HideProgress();
        m_win.HideMessage();
        m_win.ShowHeaderList(true);
        m_win.FocusRow(m_curMessSel);
    }
    SetReadBodyOpts();
}

bool TMessageReading::ReadBody(qint64 messNr, bool relay)
{
    m_win.Log(messagetext::StartedReadBody(intOrMax(messNr)), true);
    const TMailItem *item = itemAt(m_win.MailTot() - messNr);
    QString error;
    if (!m_reader.ReadBody(messNr, relay, relay ? 0 : m_win.MaxMessLines(),
                           item ? item->Uidl : QString(), &error)) {
        statusLogged(messagetext::ReadError(error));
        m_win.Beep();
        return false;
    }
    return true;
}

void TMessageReading::bodyDone(bool relay, quint16 error)
{
    if (relay) {
        if (OnRelayBodyDone)
            OnRelayBodyDone(error);
        return;
    }
    const TDispState state = m_win.DispState();
    if (state != DStateGetBody && state != DStateShowBody)
        return;   // the view was closed while the body arrived
    if (error == 0) {
        DispMail(m_curMessItem, -1);
        return;
    }
    const QString why = m_pop3.ErrorMessage();
    failed(messagetext::ReadError(why.isEmpty() ? QString::number(error) : why));
}

void TMessageReading::DispMail(int item, int part)
{
    show(item, part, 0);
}

void TMessageReading::show(int item, int part, int depth)
{
    try {
        m_win.HideProgress();
        m_win.HideMessage();
        m_win.StopImages();
        m_win.SetMessageButton(true);

        TMailItem *header = nullptr;
        if (item >= 0) {
            header = itemAt(item);
            if (!header)
                throw std::out_of_range(messagetext::InvalidItem(item));
            if (!m_win.ArchiveOpen())
                header->MState = MStateRead;
            m_showingEmbedded = false;
        }
        // A copy: showing an embedded message replaces m_embedded while this pass reads it.
        const QByteArray source = header ? m_body.BodyStream() : m_embedded;

        m_win.LayOut();
        m_win.Log(messagetext::BodySize(source.size()), true);
        TMessageDisplay display(m_mime, [this](const QString &text, bool timed) { m_win.Log(text, timed); });
        const TDisplayResult r = display.Build(source, m_win.ShowFormat(), part, m_win.DebugOn());
        m_win.ShowTitle(header ? TMessageDisplay::ItemTitle(*header) : display.DecodedTitle(),
                        r.ShowTitle);
        m_shownHeader = header ? TMessageDisplay::ItemHeader(*header) : display.DecodedHeader();
        m_win.SetPartsButton(r.PartsCaption);

        switch (r.Kind) {
        case TDispKind::PlainText:
            m_win.ShowText(r.Text);
            break;
        case TDispKind::HtmlPart:
            m_win.ShowHtml(r.Text);
            break;
        case TDispKind::Image:
            m_win.ShowImage(r.PartBytes, r.PartName);
            break;
        case TDispKind::Embedded:
            if (depth < MaxEmbeddedDepth) {
                // Decoded into a stream of its own: BodyStream stays the message that was read.
                m_embedded = r.PartBytes;
                m_showingEmbedded = true;
                show(-1, -1, depth + 1);
                return;
            }
            m_win.ShowText(DisplayText(r.PartBytes, 0));
            break;
        case TDispKind::Application: {
            // Only a part asked for by name is an application part. The part goes to the disk
            // and the desktop; the plain text view shows the message's text with the outcome on
            // a line below it.
            const TDispState asking = m_win.DispState();
            const QString outcome = saveAndOpen(r);
            m_win.Log(outcome, true);
            if (m_win.DispState() != asking)
                return;   // the mailbox or the message closed while the question waited
            const TDisplayResult text = display.Build(source, TShowFormat::Decoded, -1, false);
            m_win.ShowText(withLineBelow(text.Kind == TDispKind::PlainText ? text.Text : QString(), outcome));
            break;
        }
        case TDispKind::Hidden:
            break;
        }

        m_win.SetDispState(m_win.ArchiveOpen() ? DStateShowArchBody : DStateShowBody);
        SetReadBodyOpts();
        // An archive record closes with eight bytes of its own: a whole message is either size.
        const qint64 size = m_body.Size();
        const bool sizeMatches = header
            && (size == header->HdrSize
                || (m_body.FromArchive() && size == header->HdrSize + qint64(sizeof ArchiveRecordTail - 1)));
        const bool whole = !header || (sizeMatches && !m_body.Truncated());
        if (header && m_body.Truncated())
            statusLogged(messagetext::TooLargeReadOk(size));
        else
            statusLogged((whole ? messagetext::kReadOk : messagetext::kPartialReadOk).toString());
    } catch (const std::exception &e) {
        failed(messagetext::DisplayError(ExceptionText(e)));
    }
    m_win.HideProgress();
}

QString TMessageReading::saveAndOpen(const TDisplayResult &r)
{
    // Asked before anything is written: a part the person does not open leaves no file behind.
    const QString name = SafePartFileName(r.PartName);
    const QString folder = m_win.SaveFolder();
    const QString path = QDir(folder).filePath(name);
    if (name.isEmpty())
        return messagetext::kBadPartName.toString();
    if (IsLaunchableName(name) || IsLaunchableType(r.PartType) || IsLaunchableData(r.PartBytes))
        return messagetext::kLaunchableRefused.toString();
    if (!m_win.ConfirmOpen(path))
        return messagetext::NotOpened(path);
    m_win.Log(messagetext::SavingPart(path), true);
    const TSavedPart saved = SavePartNoOverwrite(folder, name, r.PartBytes);
    if (saved.Path.isEmpty())
        return messagetext::SaveFailed(saved.Error);
    m_win.OpenFile(saved.Path);
    return messagetext::Launching(saved.Path);
}

void TMessageReading::ShowTypeChanged()
{
    const TDispState state = m_win.DispState();
    if ((state == DStateShowBody || state == DStateShowArchBody) && m_curMessItem >= 0)
        DispMail(m_showingEmbedded ? -1 : m_curMessItem, -1);
}

void TMessageReading::ShowPart(int part)
{
    if (m_curMessItem >= 0)
        DispMail(m_showingEmbedded ? -1 : m_curMessItem, part);
}

void TMessageReading::CloseBody()
{
    const TDispState state = m_win.DispState();
    // Closing the mailbox (DStateClosing) closes the view itself and must keep its state.
    if (state < DStateGetBody || state == DStateClosing)
        return;
    m_win.StopImages();
    m_win.Status(QString());
    m_win.HideMessage();
    // The decoded parts go with the view (every display decodes again), and so does an archived
    // body (read from its file every time); a server's body stays, so reading the same message
    // again needs no second download.
    m_mime.Reset();
    m_embedded.clear();
    if (m_body.FromArchive())
        m_body.Clear();
    m_showingEmbedded = false;
    m_win.ShowHeaderList(true);
    if (m_curMessSel >= 0)
        m_win.FocusRow(m_curMessSel);
    m_win.SetMessageButton(false);
    m_win.SetDispState(m_win.ArchiveOpen() ? DStateShowArchHdrs : DStateShowHeaders);
    SetReadBodyOpts();
}
