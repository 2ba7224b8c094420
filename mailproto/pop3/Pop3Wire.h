// Pop3Wire: pure functions over POP3 reply bytes (number and identifier parses, greeting stamp,
// dot-unstuffing, the caps on a message header, header capture of multi-line replies).
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace Pop3Wire {

// Two numbers of a STAT, single LIST, LIST data or LAST line: skip to the first digit, take its run,
// then blanks/TAB/CR/LF and the second run. A line with one number gives 0 and 0, except for LAST
// (`keepSingle`), which keeps the one number as the first. Numbers saturate instead of wrapping.
struct Numbers {
    qint64 first = 0;
    qint64 second = 0;
};
[[nodiscard]] Numbers ParseNumbers(QByteArrayView line, bool keepSingle = false);

// A UIDL line: message number, blanks, then the identifier as the run of bytes 33..126.
struct UidlLine {
    qint64 msgNum = 0;
    QByteArray uidl;
};
[[nodiscard]] UidlLine ParseUidl(QByteArrayView line);

// RFC 1939 section 7: the "<...>" stamp of a positive greeting, brackets included; empty if none.
[[nodiscard]] QByteArray GreetingStamp(QByteArrayView greeting);

// RFC 1939 section 3: a data line of two or more bytes starting ".." loses its first dot.
[[nodiscard]] QByteArrayView Unstuff(QByteArrayView line);

// A positive reply begins with "+"; an empty line is not positive.
[[nodiscard]] inline bool IsPositive(QByteArrayView line) { return line.startsWith('+'); }

// RFC 1939 §3: every reply, the greeting first, begins with a status indicator ("+OK" or "-ERR");
// a first line with neither sign comes from another service on that port (an SMTP or IMAP
// greeting, for instance).
[[nodiscard]] inline bool IsStatusReply(QByteArrayView line) { return line.startsWith('+') || line.startsWith('-'); }

// How much of a message header is kept as it arrives: a hostile server may fold one field, or add
// header lines, without end. A field (its line and the continuation lines after it) keeps at most
// MaxField bytes and the whole header at most MaxBlock; the rest is counted, not kept.
class HeaderBudget {
public:
    static constexpr qsizetype MaxField = 64 * 1024;
    static constexpr qsizetype MaxBlock = 1024 * 1024;

    // One header line (never the empty line that ends the header): how many of its first bytes
    // may be kept, from 0 to the whole line.
    [[nodiscard]] qsizetype take(QByteArrayView line);
    // Bytes cut so far; the name of the first field cut at MaxField (empty when none was, at most
    // 64 bytes); whether the header reached MaxBlock.
    [[nodiscard]] qint64 cutBytes() const { return m_cut; }
    [[nodiscard]] QByteArrayView cutField() const { return QByteArrayView(m_cutField, m_cutFieldSize); }
    [[nodiscard]] bool blockFull() const { return m_block >= MaxBlock; }

private:
    static constexpr qsizetype NameMax = 64;
    qsizetype m_field = 0;            // kept of the current field
    qsizetype m_block = 0;            // kept of the header
    qint64 m_cut = 0;
    char m_name[NameMax] = {};        // the current field's name, for the note of a cut
    qsizetype m_nameSize = 0;
    char m_cutField[NameMax] = {};
    qsizetype m_cutFieldSize = 0;
};

// The header values captured from the head of a RETR or TOP reply, within a HeaderBudget.
struct HeaderCapture {
    static constexpr qsizetype MaxValue = 10000;

    bool active = false;
    QByteArray from, to, subject, replyTo, inReplyTo, messageId, date, returnPath, cc;

    void start();                       // switches capture on and empties every field
    // One data line; returns true when this line ended the header (the first empty line).
    bool feed(const QByteArray &line);
    // The field name of the last header line that had one, trimmed and in lower case, and the
    // last line's value (a continuation's whole line), at most MaxValue bytes.
    [[nodiscard]] QByteArray keyword() const;
    [[nodiscard]] QByteArray data() const;

private:
    QByteArray *captured(int index);

    // Kept as the lines themselves (shared, not copied): most lines name no captured field.
    QByteArray m_keyLine;     // the line that named the current field
    qsizetype m_colon = 0;    // its colon
    QByteArray m_dataLine;    // the last line
    qsizetype m_dataFrom = 0; // where its value starts
    int m_field = -1;         // the captured field the current one is, or -1
    HeaderBudget m_budget;
};

} // namespace Pop3Wire
