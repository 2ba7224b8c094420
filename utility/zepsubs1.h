// zepsubs1: the general routine library: number, date, file-time, file, address and tick-trigger
// routines, the captured locale format settings, and what the program asks of the operating system
// (version text, shell folders). None raises for bad input; each reports it through its result.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Dates are day counts since 1899-12-30 with the time of day as the fraction: saved headers, packed
// dates and file times are stored in this form.
using TDateTime = double;

inline constexpr quint32 MaxWord = 65535;
inline constexpr quint32 MinWord = 0;
inline constexpr quint32 MaxLongWord = 0xFFFFFFFFu;
inline constexpr qint64 FileTimeStep = 864000000000;   // 100 ns units per day
inline constexpr quint32 TicksPerSecond = 1000;

// ---- captured locale format settings ------------------------------------------------------------

// The locale's thousands separator, captured once at start-up; numbers shown to people use it.
struct TFormatSettings {
    QString ThousandSeparator;
};

// Filled at start-up from the user's locale (QLocale::system()).
extern TFormatSettings MyFormatSettings;

// Refills MyFormatSettings from the user's locale, or from the given one (tests).
void GetMyFormatSettings();
void GetMyFormatSettings(const QLocale &locale);

// ---- numbers ------------------------------------------------------------------------------------

// Leading blanks, optional sign, decimal or hexadecimal after "$" or "0x". The digits before the
// first character that cannot belong to the number count; the sign counts only when the whole text
// is a number ("-12x" gives 12). 0 without digits. Decimal values beyond 32 bits saturate at the
// signed limits; hexadecimal takes the 32-bit pattern ("$FFFFFFFF" is -1) and saturates beyond it.
[[nodiscard]] int AscToInt(QStringView text);
[[nodiscard]] int AscToIntAnsi(QByteArrayView text);
[[nodiscard]] int Str2LInt(QStringView text);   // AscToInt of the text trimmed of white space
[[nodiscard]] int Str2Int(QStringView text);
[[nodiscard]] quint16 Str2Word(QStringView text);   // clamped to MinWord..MaxWord

[[nodiscard]] QString AddThouSeps(const QString &digits);
[[nodiscard]] QString IntToCStr(int value);
[[nodiscard]] QString LInt2EStr(int value);
[[nodiscard]] QString LInt2CEStr(int value);
// The decimal text cut to its leftmost len characters, then zero-padded to exactly len.
[[nodiscard]] QString Int2StrZ(int value, quint8 len);
[[nodiscard]] QString LInt2ZStr(int value, quint8 len);
// The text with thousands separators, blank-padded on the left to len; a longer text stays whole.
[[nodiscard]] QString LInt2CStr(int value, quint8 len);
// Byte count as rounded kilobytes right-aligned in 7 characters + "K"; " 0"; "  < 1K".
[[nodiscard]] QString Int2Kbytes(int bytes);

// ---- dates, file times and files ---------------------------------------------------------------

// The Windows FILETIME layout: 100 ns units since 1601-01-01 UTC, in two halves.
struct TFileTime {
    quint32 dwLowDateTime = 0;
    quint32 dwHighDateTime = 0;
};

// File attribute bits as the program tests them (IndexFiles). On Linux a regular file reads as
// faArchive, a name beginning with "." adds faHidden, a file the owner cannot write adds
// faReadOnly, and anything that is neither a regular file nor a folder reads as faSysFile.
inline constexpr quint32 faReadOnly = 0x01;
inline constexpr quint32 faHidden = 0x02;
inline constexpr quint32 faSysFile = 0x04;
inline constexpr quint32 faDirectory = 0x10;
inline constexpr quint32 faArchive = 0x20;
inline constexpr quint32 faNormal = 0x80;
inline constexpr quint32 faCompressed = 0x800;
inline constexpr quint32 faNotContentIndexed = 0x2000;
inline constexpr quint32 faEncrypted = 0x4000;
inline constexpr quint32 faAnyFile = 0x1FF;

// A date and time in the default locale's short date format (QLocale()), time optional; 0 when
// the text is shorter than 8 characters, begins with a blank or is no date.
[[nodiscard]] TDateTime Str2DateTime(const QString &text);
// "yyyymmdd-hhnnss"; empty below 1.0.
[[nodiscard]] QString Date2Packed(TDateTime dt);
// "hhnnss" with ".zzz" read only when the text has exactly 10 characters; -1 when invalid.
[[nodiscard]] TDateTime Packed2Time(const QString &text);
// "yyyymmdd" with an optional "-hhnnss": 0 when 7 characters or fewer, -1 for an invalid date.
[[nodiscard]] TDateTime Packed2Date(const QString &text);

[[nodiscard]] TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int min = 0,
                                       int sec = 0, int msec = 0);   // no validation
[[nodiscard]] qint64 FileTimeToInt64(TFileTime ft);
[[nodiscard]] TDateTime FileTimeToDateTime(TFileTime ft);   // UTC, no zone conversion
// The file's last-write time (UTC) and size; false when it is not found.
[[nodiscard]] bool GetFUAgeSizeFile(const QString &fileName, TFileTime &fileTime, qint64 &size);
[[nodiscard]] bool GetUAgeSizeFile(const QString &fileName, TDateTime &fileDT, qint64 &size);
// Lists into `list` the names of the files matching pathMask whose attribute bits all lie within
// attrMask, sorted, and adds their sizes to totalSize. Returns the count; 0 without a list or on
// any failure. "*.*" matches every name, as on Windows.
int IndexFiles(const QString &pathMask, quint32 attrMask, QStringList *list, qint64 &totalSize);
// Drive letters do not exist here: always false.
[[nodiscard]] bool IsDrive(QChar drive);
[[nodiscard]] bool IsDir(const QString &path);
[[nodiscard]] QString sysTempPath();   // with a trailing separator

// ---- addresses and other routines ---------------------------------------------------------------

// Normalises one address to "name" <address> or <address>; control characters are dropped and
// quotes and backslashes inside a name it quotes are escaped (RFC 5322 quoted-string).
[[nodiscard]] QString CleanEmailAddr(const QString &addr);
// The parts between "." and "@" in reverse order, each followed by the separator that stood before
// it ("ann@mail.example" gives "example.mail@ann"); the sort key that groups addresses by domain.
[[nodiscard]] QString ReverseEmail(const QString &text);
[[nodiscard]] QString FormatIpAddr(const QString &addr);   // an IPv6 address in "[" "]"
[[nodiscard]] QString FormatIpAddrPort(const QString &addr, const QString &port);
// The exception's message, trimmed; empty for none or for something that is not an exception.
[[nodiscard]] QString GetExceptMess(const std::exception *e);
[[nodiscard]] QString GetExceptMess(const std::exception_ptr &e);

// Clears the owner first, then frees the object, so the object's destructor never sees itself.
template <typename T>
void FreeAndNilEx(std::unique_ptr<T> &obj)
{
    std::unique_ptr<T> gone = std::move(obj);
    gone.reset();
}

// ---- tick triggers ------------------------------------------------------------------------------

// A tick is a 32-bit millisecond count that wraps after about 49.7 days. A trigger is the tick at
// which something falls due, tested later from a timer or loop.
inline constexpr quint32 TriggerDisabled = 0xFFFFFFFFu;   // never fires
inline constexpr quint32 TriggerImmediate = 0;            // has always fired

// Replaces the system tick counter (tests); an empty function restores it.
void SetTickSource(std::function<quint32()> source);

[[nodiscard]] quint32 GetTickCountX();   // never 0 or $FFFFFFFF (those read as 1)
[[nodiscard]] quint32 DiffTicks(quint32 startTick, quint32 endTick);
[[nodiscard]] quint32 ElapsedSecs(quint32 startTick);
// TickCount + MilliSecs modulo 2^32; a sum landing on a marker is moved to 1.
[[nodiscard]] quint32 AddTrgMsecs(quint32 tickCount, quint32 milliSecs);
[[nodiscard]] quint32 GetTrgMSecs(qint32 milliSecs);
[[nodiscard]] quint32 GetTrgSecs(qint32 durSecs);   // at most 2^31 - 1 ms ahead
// True once the counter has reached the trigger, across a wrap of the counter: triggers lie at
// most 2^31 - 1 ms (24.8 days) ahead.
[[nodiscard]] bool TestTrgTick(quint32 trgTick);

// ---- operating system ---------------------------------------------------------------------------

// The version record in the layout of OSVERSIONINFOEXW.
struct TOSVersionInfoEx {
    quint32 dwOSVersionInfoSize = 284;
    quint32 dwMajorVersion = 0;
    quint32 dwMinorVersion = 0;
    quint32 dwBuildNumber = 0;
    quint32 dwPlatformId = 0;   // 0 Win32s, 1 Windows 9x, 2 NT family
    QString szCSDVersion;       // service-pack text
    quint16 wServicePackMajor = 0;
    quint16 wServicePackMinor = 0;
    quint16 wSuiteMask = 0;
    quint8 wProductType = 0;    // 1 workstation, 2 domain controller, 3 server
};

// Everything the Windows version text is built from, gathered by the Windows queries.
struct TWinVersionFacts {
    TOSVersionInfoEx info;
    std::optional<quint32> productType;   // GetProductInfo's answer; empty when the call failed
    int smTabletPc = 0;
    int smDigitizer = 0;
    int smMediaCenter = 0;
    int smStarter = 0;
    int smServerR2 = 0;
    QString displayVersion;   // "DisplayVersion" of the machine's CurrentVersion key
    QString releaseId;        // "ReleaseId" of the same key
    bool isWin64 = false;
    bool isWow64 = false;
};

// The one-line description of a Windows system, as the about box shows it.
[[nodiscard]] QString FormatWinVersion(const TWinVersionFacts &facts);

extern TOSVersionInfoEx OsInfo;      // the running Windows; stays empty (platform 0) elsewhere
extern TOSVersionInfoEx OsInfoRaw;

void GetOSInfo();
[[nodiscard]] bool IsWinNT();
[[nodiscard]] bool IsTouchTablet();
[[nodiscard]] bool IsWin64();
[[nodiscard]] bool IsWow64();
// Machine-wide registry string values; there is no such store here, so always empty.
[[nodiscard]] QString ZepGetRegHlmStr(const QString &keyPath, const QString &valueName);
[[nodiscard]] bool LoadProdInfoPtr();
// The running system in one line: the Windows text on Windows, the system's name, word size,
// kernel and version elsewhere.
[[nodiscard]] QString GetOSVersion();

inline constexpr int CSIDL_DESKTOP = 0x00;
inline constexpr int CSIDL_PERSONAL = 0x05;
inline constexpr int CSIDL_MYMUSIC = 0x0D;
inline constexpr int CSIDL_MYVIDEO = 0x0E;
inline constexpr int CSIDL_APPDATA = 0x1A;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x1C;
inline constexpr int CSIDL_INTERNET_CACHE = 0x20;
inline constexpr int CSIDL_MYPICTURES = 0x27;

// The folder of a shell special-folder number (CSIDL_APPDATA holds the per-user data folder);
// empty when there is none.
[[nodiscard]] QString GetShellPath(int csidl);
[[nodiscard]] bool DirectoryExists(const QString &path);
