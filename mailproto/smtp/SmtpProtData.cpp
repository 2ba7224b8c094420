// DATA and the data pump: header block, body lines, dot doubling, stream modes, SendToFile and
// CalcMsgSize.
#include "SmtpProt.h"

#include "BufferedSaveFile.h"

#include <QSaveFile>

#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace {

// What the pump hands to the socket before it waits for the socket to take it: a few lines at
// once, never the whole message.
constexpr qsizetype PumpChunk = 16 * 1024;
// What the pump hands out in one turn of the event loop at most.
constexpr qsizetype PumpTurn = 1024 * 1024;
// What one posted step writes to a stream before it lets the thread's loop run again.
constexpr qsizetype StreamChunk = 64 * 1024;

// A line as the pump sends it: RFC 5321 4.5.2, a leading "." is doubled.
void appendWireLine(QByteArray &out, const QByteArray &line)
{
    // One resize and copy: this runs for every line of every message.
    const bool dot = line.startsWith('.');
    const qsizetype at = out.size();
    out.resize(at + qsizetype(dot) + line.size() + 2);
    char *p = out.data() + at;
    if (dot)
        *p++ = '.';
    std::memcpy(p, line.constData(), size_t(line.size()));
    p += line.size();
    p[0] = '\r';
    p[1] = '\n';
}

bool hasLineBreak(const QByteArray &b)
{
    const auto n = size_t(b.size());
    return std::memchr(b.constData(), '\n', n) || std::memchr(b.constData(), '\r', n);
}

} // namespace

void SmtpSplitLine(const QByteArray &text, QByteArrayList &out)
{
    if (!hasLineBreak(text)) {
        out.append(text);
        return;
    }
    // A CR LF, a bare CR or a bare LF inside a handed line ends that line: each piece is a line
    // of its own (and dot-doubled on its own), so no "\n.\n" can end the DATA early.
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n')
            continue;
        out.append(text.sliced(start, i - start));
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n || start == 0)
        out.append(text.sliced(start));
}

void TCustomSmtpClient::Data()
{
    const bool toStream = SendMode == smtpToStream;
    if (toStream && m_state == smtpInternalBusy) {
        // SendToFile and CalcMsgSize have set up the request.
    } else {
        CheckReady();
        if (!toStream && !m_connected)
            throw SmtpException(u"SMTP component not connected"_s);
        if (!m_highLevelFlag)
            m_requestType = smtpData;
        m_fctPrv = smtpFctData;
    }
    m_lineNum = 0;
    if (!toStream)
        m_msgSizeFlag = false;
    m_moreLines = true;
    m_itemCount = -1;
    m_pumpFailed = false;
    m_pending.clear();
    m_pendingIdx = 0;
    if (!m_hdrLines)
        m_hdrLines = std::make_unique<TSmtpHeaderLines>();
    else
        m_hdrLines->clear();
    m_hdrLines->SetDefaultEncoding(DefaultEncoding);
    m_hdrLines->FCharset = m_charSet.toLatin1();
    m_hdrLines->FCodePage = quint32(m_codePage);
    m_hdrLines->FIsMultiByteCP = m_isMultiByteCP;
    m_hdrLines->FFoldLines = FoldHeaders;
    m_hdrLines->FAllow8Bit = Allow8bitChars;
    if (!OwnHeaders)
        BuildHeaderBlock();

    if (toStream) {
        if (m_state != smtpInternalBusy) {
            m_requestDoneFlag = false;
            m_requestResult = 0;
            StateChange(smtpInternalBusy);
        }
        PostMsg(m_msgDataNext);
        return;
    }
    ExecAsync(smtpData, "DATA", {354}, [this] {
        if (m_requestResult != 0) {
            TriggerRequestDone(m_requestResult);   // DATA refused: nothing of the message goes out
            return;
        }
        m_state = smtpInternalReady;
        sock().OnDataSent = [this](QObject *, quint16) { DataNext(); };
        DataNext();
    });
}

bool TCustomSmtpClient::nextPumpLine(QByteArray &line)
{
    for (;;) {
        if (m_pendingIdx < m_pending.size()) {
            line = m_pending.at(m_pendingIdx++);
            if (m_pendingIdx == m_pending.size()) {
                m_pending.clear();
                m_pendingIdx = 0;
            }
            return true;
        }
        if (m_hdrLines && m_itemCount + 1 < m_hdrLines->size()) {
            ++m_itemCount;
            QByteArray hdr = m_hdrLines->at(m_itemCount);
            TriggerHeaderLine(hdr);
            SmtpSplitLine(hdr, m_pending);
            continue;
        }
        if (!m_moreLines)
            return false;
        ++m_lineNum;
        QByteArray body;
        try {
            TriggerGetData(m_lineNum, body, 2046, m_moreLines);
        } catch (const std::exception &e) {
            m_moreLines = false;
            m_pumpFailed = true;
            m_pumpFailure =
                u"500 Message source failed: "_s + LineCliExceptionClass(e) + u' ' + LineCliExceptionMessage(e);
            return false;
        }
        if (!m_moreLines)
            return false;
        if (!hasLineBreak(body)) {
            line = std::move(body);   // the common case: one line, nothing to cut
            return true;
        }
        SmtpSplitLine(body, m_pending);
    }
}

void TCustomSmtpClient::DataNext()
{
    if (SendMode != smtpToStream && !m_connected) {
        sock().OnDataSent = nullptr;   // the close ends the request
        return;
    }
    if (SendMode == smtpToStream) {
        qsizetype written = 0;
        QByteArray line;
        while (written < StreamChunk) {
            if (!nextPumpLine(line)) {
                if (m_pumpFailed) {
                    m_lastResponse = m_pumpFailure.toUtf8();
                    m_statusCode = 500;
                    m_requestResult = 500;
                    SetErrorMessage();
                }
                EndSendToStream();
                return;
            }
            if (!sendLineToStream(line))
                return;
            written += line.size() + 2;
        }
        PostMsg(m_msgDataNext);
        return;
    }

    // The socket takes one chunk at a time; while the kernel takes each at once, the next one
    // follows in the same turn (up to PumpTurn), else OnDataSent brings it.
    qsizetype handed = 0;
    for (;;) {
        QByteArray chunk;
        chunk.reserve(PumpChunk + 1024);
        QByteArray line;
        bool more = true;
        while (chunk.size() < PumpChunk) {
            if (!nextPumpLine(line)) {
                more = false;
                break;
            }
            const qsizetype before = chunk.size();
            appendWireLine(chunk, line);
            if (hasDisplay())
                Display(u"> "_s + QString::fromUtf8(chunk.sliced(before, chunk.size() - before - 2)));
            if (SendMode == smtpCopyToStream && m_outStream && !sendLineToStream(line))
                return;
            m_currSize = int(chunk.size() - before);
            TriggerMessageDataSent(m_currSize);
        }
        if (m_pumpFailed) {
            // The body source broke: never end the message with "." (that would deliver a cut
            // message as sent); drop the connection so the server discards the transaction.
            sock().OnDataSent = nullptr;
            if (SendMode == smtpCopyToStream)
                EndSendToStream();
            m_lastResponse = m_pumpFailure.toUtf8();
            m_statusCode = 500;
            m_requestResult = 500;
            m_errorMessage = m_pumpFailure;
            Display(m_pumpFailure);
            m_requestDoneFlag = true;   // the close below completes nothing; the end is reported here
            sock().Abort();
            m_requestDoneFlag = false;
            TriggerRequestDone(500);
            return;
        }
        if (!more) {
            m_pumpTail = std::move(chunk);   // goes out with the "." in one write
            break;
        }
        sock().SendStr(chunk);
        handed += chunk.size();
        if (!m_connected || sock().BufferedByteCount() > 0 || handed >= PumpTurn)
            return;   // OnDataSent brings the next chunk (or the close ends the request)
    }
    sock().OnDataSent = nullptr;
    if (SendMode == smtpCopyToStream)
        EndSendToStream();
    ExecStep(smtpData, ".", {250}, {});
}

bool TCustomSmtpClient::sendLineToStream(const QByteArray &line)
{
    const qint64 size = line.size() + 2 + (line.startsWith('.') ? 1 : 0);
    if (m_msgSizeFlag) {
        m_msgSize += size;
        return true;
    }
    if (m_outStream) {
        const bool ok = m_outStream->write(line) == line.size() && m_outStream->write("\r\n", 2) == 2;
        if (!ok) {
            m_lastResponse = "500 EWriteError " + m_outStream->errorString().toUtf8();
            m_statusCode = 500;
            m_requestResult = 500;
            if (SendMode == smtpCopyToStream) {
                EndSendToStream();
                SetErrorMessage();
                TriggerResponse(m_lastResponse);
                sock().OnDataSent = nullptr;
                m_requestDoneFlag = true;
                sock().Abort();
                m_requestDoneFlag = false;
                TriggerRequestDone(500);
            } else {
                EndSendToStream();
            }
            return false;
        }
    }
    if (SendMode == smtpToStream) {
        m_currSize = int(line.size() + 2);
        TriggerMessageDataSent(m_currSize);
    }
    return true;
}

void TCustomSmtpClient::EndSendToStream()
{
    if (m_msgSizeFlag) {
        m_msgSizeFlag = false;
        SendMode = m_oldSendMode;
        OnDisplay = std::exchange(m_oldOnDisplay, {});
        m_lastResponse = "200 MessageSize=" + QByteArray::number(m_msgSize);
        m_statusCode = 200;
        TriggerResponse(m_lastResponse);
        TriggerRequestDone(0);
        return;
    }
    if (m_outStream) {
        try {
            if (OnBeforeOutStreamFree)
                OnBeforeOutStreamFree(this);
        } catch (...) {
            m_outStream.reset();
            throw;
        }
        bool committed = true;
        if (auto *save = dynamic_cast<QSaveFile *>(m_outStream.get()); save && m_requestResult == 0)
            committed = save->commit();
        else if (auto *file = dynamic_cast<BufferedSaveFile *>(m_outStream.get()); file && m_requestResult == 0)
            committed = file->commit();
        if (!committed) {
            m_lastResponse = "500 EWriteError " + m_outStream->errorString().toUtf8();
            m_statusCode = 500;
            m_requestResult = 500;
        }
        m_outStream.reset();
    }
    if (SendMode != smtpToStream)
        return;   // the "." reply ends a message sent over the connection
    if (m_requestType == smtpToFile) {
        if (m_requestResult == 0) {
            m_lastResponse = "200 Message sent to file";
            m_statusCode = 200;
        } else {
            SetErrorMessage();
        }
        TriggerResponse(m_lastResponse);
    }
    TriggerRequestDone(m_requestResult);
}

void TCustomSmtpClient::SendToFile(const QString &FileName)
{
    if (m_state != smtpReady)
        throw SmtpException(u"SMTP component not ready"_s);
    if (SendMode != smtpToStream)
        throw std::runtime_error("SendToFile requires SendMode smtpToStream");
    if (FileName.isEmpty())
        throw std::runtime_error("File name not specified");
    m_outStream.reset();
    // Written in 64 KB pieces and put in place whole at the end.
    auto file = std::make_unique<BufferedSaveFile>(FileName);
    if (!file->open(QIODevice::WriteOnly))
        throw std::runtime_error((u"Cannot create file \""_s + FileName + u"\": "_s + file->errorString()).toStdString());
    m_outStream = std::move(file);
    m_requestType = smtpToFile;
    m_okResponses[0] = 200;
    m_okResponses[1] = 0;
    m_requestDoneFlag = false;
    m_lastResponse.clear();
    m_statusCode = 0;
    m_requestResult = 0;
    m_msgSizeFlag = false;
    StateChange(smtpInternalBusy);
    TriggerCommand(u"SendToFile"_s);
    Display(u"> SendToFile"_s);
    Data();
}

void TCustomSmtpClient::CalcMsgSize()
{
    m_oldSendMode = SendMode;
    m_oldOnDisplay = OnDisplay;
    CheckReady();
    if (!m_highLevelFlag)
        m_requestType = smtpCalcMsgSize;
    m_okResponses[0] = 200;
    m_okResponses[1] = 0;
    m_fctPrv = smtpFctCalcMsgSize;
    m_requestDoneFlag = false;
    m_requestResult = 0;
    m_msgSizeFlag = true;
    m_msgSize = 0;
    SendMode = smtpToStream;
    StateChange(smtpInternalBusy);
    TriggerCommand(u"CalcMsgSize"_s);
    Display(u"> CalcMsgSize"_s);
    OnDisplay = nullptr;
    Data();
}

bool TCustomSmtpClient::WndProc(TNetWndMessage &msg)
{
    if (msg.Msg != m_msgDataNext)
        return TCustomLineCli::WndProc(msg);
    try {
        if (m_state == smtpInternalBusy && SendMode == smtpToStream)
            DataNext();
    } catch (const std::exception &ex) {
        HandleBackGroundException(ex, u"Unknown"_s);
    }
    return true;
}
