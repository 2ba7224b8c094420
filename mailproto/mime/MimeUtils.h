// MimeUtils: content types of files and extensions, and the two-way MIME type table.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Content type for an attachment, from a short fixed list; "application/octet-stream" otherwise.
[[nodiscard]] QString FilenameToContentType(const QString &fileName);
// The system's preferred extension (with its dot, lower case) for a content type; the class
// identifier is always empty here. Empty results for "application/octet-stream" and unknown types.
[[nodiscard]] QString ContentTypeGetExtn(const QString &contentType, QString &clsid);
// The system's content type (lower case) for an extension with its leading dot; empty when the
// extension has no dot or is unknown.
[[nodiscard]] QString ContentTypeFromExtn(const QString &extension);

enum class TMimeTypeSrc { MTypeList, MTypeOS, MTypeMimeFile, MTypeKeyFile, MTypeRes };

// Two-way table of extensions (".ext") and content types, loaded from one of several sources.
class TMimeTypesList {
public:
    TMimeTypesList();

    void Clear();
    [[nodiscard]] int CountExtn() const { return int(FExtensions.size()); }
    [[nodiscard]] int CountContent() const { return int(FContents.size()); }
    bool AddContentType(const QString &extension, const QString &contentType, bool IgnoreDup);
    void AddContentTypes(const QStringList &list, bool IgnoreDup);
    void LoadContentTypes(const QStringList &list);
    void GetContentTypes(QStringList &list) const;
    bool LoadFromList();
    bool LoadWinReg();
    bool LoadFromOS();
    bool LoadMimeFile(const QString &fileName);
    bool LoadFromFile(const QString &fileName);
    bool LoadFromResource(const QString &name);
    bool SaveToFile(const QString &fileName) const;
    bool LoadTypeList();
    [[nodiscard]] QString TypeFromExtn(const QString &extension);
    [[nodiscard]] QString TypeFromFile(const QString &fileName);
    [[nodiscard]] QString TypeGetExtn(const QString &contentType);

    [[nodiscard]] const QStringList &DefaultTypes() const { return FDefaultTypes; }
    void SetDefaultTypes(const QStringList &list);
    [[nodiscard]] const QString &UnknownType() const { return FUnknownType; }
    void SetUnknownType(const QString &type) { FUnknownType = type; }
    [[nodiscard]] const QString &MimeTypesFile() const { return FMimeTypesFile; }
    void SetMimeTypesFile(const QString &fileName) { FMimeTypesFile = fileName; }
    [[nodiscard]] bool LoadOSonDemand() const { return FLoadOSonDemand; }
    void SetLoadOSonDemand(bool on) { FLoadOSonDemand = on; }
    [[nodiscard]] TMimeTypeSrc MimeTypeSrc() const { return FMimeTypeSrc; }
    void SetMimeTypeSrc(TMimeTypeSrc src) { FMimeTypeSrc = src; }

private:
    // A list with stable indexes, a case-insensitive key index and one number per entry.
    struct KeyedList {
        QStringList names;
        QList<int> objects;
        QHash<QString, int> index;
        [[nodiscard]] qsizetype size() const { return names.size(); }
        [[nodiscard]] int find(const QString &lowerName) const { return index.value(lowerName, -1); }
        int add(const QString &lowerName, int object);
        void clear();
    };
    void addBuiltIn();
    void ensureLoaded();

    KeyedList FContents;     // object: index of the type's first extension
    KeyedList FExtensions;   // object: index of the extension's content type
    QStringList FDefaultTypes;
    QStringList FStndTypes;
    QString FUnknownType = QStringLiteral("application/octet-stream");
    QString FMimeTypesFile = QStringLiteral("/etc/apache2/mime.types");
    bool FLoadOSonDemand = true;
    bool FLoaded = false;
    TMimeTypeSrc FMimeTypeSrc = TMimeTypeSrc::MTypeList;
};

// ---- Encoders for outgoing mail -----------------------------------------------------------------
// Stateless routines that turn attachment files and texts into transfer-encoded lines, wrap long
// lines, build RFC 2047 encoded words and fold header lines. Texts are bytes in the message's code
// page (Windows numbers, as in netpack); positions are 0-based byte (or UTF-16 unit) indexes that
// the caller passes by reference and the routine moves on.

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QIODevice>
#include <QStringView>

#include <memory>

inline constexpr QByteArrayView SpecialsRFC822 = "\"(),.:;<>@[\\]";
inline constexpr QByteArrayView CrLfSet = "\n\r";
inline constexpr QByteArrayView QuotedCharSet = " =?_";
inline constexpr QByteArrayView BreakCharsSet = "\t ,;>]";
inline constexpr QByteArrayView HexTableA = "0123456789ABCDEF";
// NetWrapTextEx's position once the whole line has been handed out.
inline constexpr qsizetype WrapTextDone = 0x7FFFFFFF;

// Opens an attachment for reading (the share mode is kept for callers; Linux does not lock).
// Throws std::runtime_error with the system's reason when the file cannot be opened.
[[nodiscard]] std::unique_ptr<QIODevice> InitFileEncBase64(const QString &fileName, quint16 shareMode);
// Next text line of an attachment: CR dropped, LF ends the line, 1022 bytes at most.
[[nodiscard]] QByteArray DoTextFileReadNoEncoding(QIODevice &stream, bool &More);
// Next quoted-printable line of an attachment (at most 76 characters, ending in a soft break).
[[nodiscard]] QByteArray DoFileEncQuotedPrintable(QIODevice &stream, bool &More);
// Next chunk of base64 lines of an attachment: up to 26 lines of 76 characters joined by CR LF.
[[nodiscard]] QByteArray DoFileEncBase64(QIODevice &stream, bool &More);
void EndFileEncBase64(std::unique_ptr<QIODevice> &stream);
// Bytes that DoFileEncBase64's output of a file of that size takes on the wire, line ends included.
[[nodiscard]] qint64 CalcBase64AttachmentGrow(qint64 size);

// True when some byte is neither TAB, LF, CR nor printable ASCII.
[[nodiscard]] bool NeedsEncoding(QByteArrayView text);
// Position after the longest run of whole characters from `index` whose base64 form takes at most
// `maxBytes` characters; `index` itself when it is outside the text.
[[nodiscard]] qsizetype B64SafeMaxIndex(uint codePage, QByteArrayView text, qsizetype index,
                                        qsizetype maxBytes);
// Next base64 line of `text` from `cPos` (never splitting a character with IsMultiByteCP).
[[nodiscard]] QByteArray Base64EncodeEx(QByteArrayView text, int MaxCol, qsizetype &cPos,
                                        uint codePage, bool IsMultiByteCP);

// Next piece of `Line` from `cPos`, broken after one of `BreakingChars` within MaxCol columns (or
// the first after them), never inside `QuoteChars` quotes; an existing `BreakStr` always ends a
// piece. With ForceBreak a piece without break characters is cut after MaxCol columns. cPos ends
// at WrapTextDone once the line is used up.
[[nodiscard]] QByteArray NetWrapTextEx(QByteArrayView Line, QByteArrayView BreakStr,
                                       QByteArrayView BreakingChars, int MaxCol,
                                       QByteArrayView QuoteChars, qsizetype &cPos, bool ForceBreak,
                                       uint codePage, bool IsMultiByteCP);
[[nodiscard]] QString NetWrapTextEx(QStringView Line, QStringView BreakStr,
                                    QByteArrayView BreakingChars, int MaxCol,
                                    QByteArrayView QuoteChars, qsizetype &cPos, bool ForceBreak);

// Next quoted-printable piece of `Buf` from `cPos`: at most MaxCol characters, a soft break "="
// at its end unless it reaches the end of Buf. Bytes in `Specials` are always escaped; with
// ShortSpace a blank becomes "_". Without DoFold the whole rest is one piece.
[[nodiscard]] QByteArray StrEncodeQPEx(QByteArrayView Buf, int MaxCol, QByteArrayView Specials,
                                       bool ShortSpace, qsizetype &cPos, bool DoFold,
                                       uint codePage, bool IsMultibyteCP);
// RFC 2047 encoded words ("B" or "Q") for a header value, joined by CR LF TAB when folded.
// Throws std::invalid_argument for a charset shorter than two characters or another letter.
[[nodiscard]] QByteArray HdrEncodeInLine(QByteArrayView text, QByteArrayView Specials, char EncType,
                                         QByteArrayView CharSet, int MaxCol, bool DoFold,
                                         uint codePage, bool IsMultiByteCP);
// RFC 2047 encoded words converted piece by piece from UTF-16, for stateful and multi-byte
// code pages that cannot be cut at arbitrary bytes.
[[nodiscard]] QByteArray EncodeMbcsInline(uint codePage, const QString &charset, char EncType,
                                          QStringView text, bool DoFold, int maxLen);
// True for the code pages whose header words go through EncodeMbcsInline and whose 7bit/8bit
// bodies go out quoted-printable (ISO-2022, EUC, GB, ISCII, UTF-7).
[[nodiscard]] bool IsMbcsEncodeCodePage(uint codePage);

// A header line split at blanks and separators after 76 columns (never inside double quotes):
// the first piece, then the others each with a TAB in front.
void FoldHdrLine(QStringList &HdrLines, const QString &HdrLine);
void FoldHdrLine(QByteArrayList &HdrLines, QByteArrayView HdrLine, uint codePage, bool IsMultiByteCP);
// The folded pieces of a text joined with CR LF TAB.
[[nodiscard]] QByteArray FoldString(QByteArrayView text, QByteArrayView breakChars, int MaxCol,
                                    uint codePage, bool IsMultiByteCP);
