// zepsubs1: what the operating system is, and where its folders are.
#include "zepsubs1.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

using namespace Qt::Literals::StringLiterals;

// GetOSInfo fills both records; OsInfo is the one the queries read.
TOSVersionInfoEx OsInfo;
TOSVersionInfoEx OsInfoRaw;

namespace {

// Compared with dwPlatformId in FormatWinVersion to choose the family of names.
constexpr quint32 VER_PLATFORM_WIN32s = 0;
constexpr quint32 VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr quint32 VER_PLATFORM_WIN32_NT = 2;

// Bits tested in wSuiteMask by roleSuffix and ntText.
constexpr quint16 VER_SUITE_SMALLBUSINESS = 0x0001;
constexpr quint16 VER_SUITE_ENTERPRISE = 0x0002;
constexpr quint16 VER_SUITE_EMBEDDEDNT = 0x0040;
constexpr quint16 VER_SUITE_DATACENTER = 0x0080;
constexpr quint16 VER_SUITE_PERSONAL = 0x0200;
constexpr quint16 VER_SUITE_BLADE = 0x0400;
constexpr quint16 VER_SUITE_EMBEDDED_RESTRICTED = 0x0800;
constexpr quint16 VER_SUITE_STORAGE_SERVER = 0x2000;
constexpr quint16 VER_SUITE_COMPUTE_SERVER = 0x4000;
constexpr quint16 VER_SUITE_WH_SERVER = 0x8000;

constexpr quint8 VER_NT_WORKSTATION = 1;

// Starts from the product type (1, 2 or 3) and then lets every matching suite bit replace it. A
// later table entry wins, so a mask holding both Enterprise and Datacenter ends as " Datacentre",
// and any suite match drops the role text.
QString roleSuffix(const TOSVersionInfoEx &info)
{
    QString s;
    switch (info.wProductType) {
    case 1: s = u" WS"_s; break;
    case 2: s = u" Domain Cont"_s; break;
    case 3: s = u" Server"_s; break;
    default: break;
    }
    const struct { quint16 bit; const char16_t *text; } suites[] = {
        {VER_SUITE_SMALLBUSINESS, u" SmallBus"},
        {VER_SUITE_ENTERPRISE, u" Enterprise"},
        {VER_SUITE_DATACENTER, u" Datacentre"},
        {VER_SUITE_BLADE, u" Web Server"},
        {VER_SUITE_STORAGE_SERVER, u" Storage Server"},
        {VER_SUITE_COMPUTE_SERVER, u" Compute Cluster"},
    };
    for (const auto &suite : suites) {
        if (info.wSuiteMask & suite.bit)
            s = QString::fromUtf16(suite.text);
    }
    return s;
}

// Several numbers share one text. Numbers not listed give their hex value with at least two
// digits: 5 gives " Unknown ProductType x05" and 255 gives "xFF".
QString editionText(quint32 product)
{
    switch (product) {
    case 1: case 71: return u" Ultimate"_s;
    case 2: case 67: return u" Home Basic"_s;
    case 3: case 68: return u" Home Premium"_s;
    case 4: case 70: return u" Enterprise"_s;
    case 6: return u" Business"_s;
    case 7: return u" Standard"_s;
    case 8: return u" Datacenter"_s;
    case 9: return u" Small Business Server"_s;
    case 10: return u" Enterprise"_s;
    case 11: case 66: return u" Starter"_s;
    case 12: return u" Datacenter (core)"_s;
    case 13: return u" Standard (core)"_s;
    case 14: return u" Enterprise (core)"_s;
    case 15: return u" Enterprise Itanium"_s;
    case 17: return u" Web Server"_s;
    case 18: case 64: return u" HPC Server"_s;
    case 19: return u" Home Server"_s;
    case 25: return u" Small Business Server Premium"_s;
    case 34: return u" Home Premium Server"_s;
    case 42: return u" Hyper-V"_s;
    case 48: case 69: return u" Professional"_s;
    case 65: return u" Embedded"_s;
    case 97: return u" ARM"_s;
    case 98: case 100: case 101: return u" Home"_s;
    case 99: return u" China"_s;
    case 104: case 133: return u" Mobile"_s;
    case 109: return u" Nano Server"_s;
    case 121: case 122: return u" Education"_s;
    case 123: case 131: return u" IoT Core"_s;
    case 125: case 126: return u" Enterprise 2015 LTSB"_s;
    case 178: case 179: return u" S"_s;
    default:
        return u" Unknown ProductType x"_s
               + QString::number(product, 16).toUpper().rightJustified(2, u'0');
    }
}

QString ntText(const TWinVersionFacts &f)
{
    const TOSVersionInfoEx &info = f.info;
    const QString role = roleSuffix(info);
    // Product type 0 also counts as a workstation, so a record with no type is named as a desktop
    // system.
    const bool workstation = info.wProductType <= VER_NT_WORKSTATION;
    QString edition;
    if (info.dwMajorVersion >= 6 && f.productType)
        edition = editionText(*f.productType);

    switch (info.dwMajorVersion) {
    case 5:
        if (info.dwMinorVersion == 0)
            return u"Windows 2000"_s + role;
        if (info.dwMinorVersion == 1) {
            if (!workstation)
                return u"Windows 2000"_s + role;
            // For the personal suite, the system metrics are checked in a fixed order: Media
            // Centre, then Starter, then Tablet PC. Only the first one that is set is named.
            if (info.wSuiteMask & VER_SUITE_PERSONAL) {
                if (f.smMediaCenter > 0)
                    return u"Windows XP Media Centre"_s;
                if (f.smStarter > 0)
                    return u"Windows XP Starter"_s;
                if (f.smTabletPc > 0)
                    return u"Windows XP Tablet PC"_s;
                return u"Windows XP Home"_s;
            }
            if (info.wSuiteMask & (VER_SUITE_EMBEDDEDNT | VER_SUITE_EMBEDDED_RESTRICTED))
                return u"Windows XP Embedded"_s;
            if (info.wSuiteMask & VER_SUITE_WH_SERVER)
                return u"Windows Home Server"_s;
            return u"Windows XP Pro"_s;
        }
        if (info.dwMinorVersion == 2)
            return (f.smServerR2 > 0 ? u"Windows Server 2003 R2"_s : u"Windows Server 2003"_s) + role;
        return u"Unknown Windows 2000 version"_s;
    case 6: {
        // Rows follow minor versions 0 to 3; column 0 is the workstation name and column 1 the
        // server name.
        static const char16_t *const names[4][2] = {
            {u"Windows Vista", u"Windows Server 2008"},
            {u"Windows 7", u"Windows Server 2008 R2"},
            {u"Windows 8", u"Windows Server 2012"},
            {u"Windows 8.1", u"Windows Server 2012 R2"},
        };
        // Keeps the minor version inside the four rows of the table.
        if (info.dwMinorVersion > 3)
            return u"Unknown Windows 6 version"_s;
        return QString::fromUtf16(names[info.dwMinorVersion][workstation ? 0 : 1]) + edition;
    }
    case 10: {
        // The display version is preferred over the release id. It is appended to the edition
        // after a blank, before the version checks.
        const QString release = f.displayVersion.isEmpty() ? f.releaseId : f.displayVersion;
        if (!release.isEmpty())
            edition += u' ' + release;
        if (info.dwMinorVersion != 0)
            return u"Unknown Windows 10 version"_s;
        const quint32 build = info.dwBuildNumber;
        if (!workstation) {
            if (build >= 20000)
                return u"Windows Server 2022"_s + edition;
            return (build < 17677 ? u"Windows Server 2016"_s : u"Windows Server 2019"_s) + edition;
        }
        // The build number alone splits the names: 19045 gives "Windows 10" and 22631 gives
        // "Windows 11".
        return (build < 20000 ? u"Windows 10"_s : u"Windows 11"_s) + edition;
    }
    default:
        return u"Unknown Windows Major version"_s;
    }
}

} // namespace

// Joins the platform name, an optional " Tablet", the bitness, the major.minor.build triple and
// the service-pack text.
QString FormatWinVersion(const TWinVersionFacts &f)
{
    const TOSVersionInfoEx &info = f.info;
    QString text;
    switch (info.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
        text = u"Windows 3.1"_s;
        break;
    case VER_PLATFORM_WIN32_WINDOWS:
        // For example, minor 10 gives "Windows 98" and minor 0 gives "Windows 95".
        text = info.dwMinorVersion >= 90   ? u"Windows ME"_s
               : info.dwMinorVersion >= 10 ? u"Windows 98"_s
                                           : u"Windows 95"_s;
        break;
    case VER_PLATFORM_WIN32_NT:
        text = ntText(f);
        break;
    default:
        text = u"Unknown Windows platform"_s;
        break;
    }
    // XP tablets are named inside ntText, so this suffix applies only to NT versions above 5.
    const bool tablet = info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion > 5
                        && f.smTabletPc > 0 && f.smDigitizer != 0;
    if (tablet)
        text += u" Tablet"_s;
    // Win64 takes precedence over WOW64; the trailing blank separates the bitness from the version
    // triple.
    text += f.isWin64 ? u" Win64 "_s : f.isWow64 ? u" 64-bit "_s : u" 32-bit "_s;
    // Only the low 16 bits of the build number are shown, so 0x12345678 prints as 22136.
    text += QString::number(info.dwMajorVersion) + u'.' + QString::number(info.dwMinorVersion)
            + u'.' + QString::number(info.dwBuildNumber & 0xFFFFu);
    // A service-pack number replaces the CSD text when it is above 0; otherwise the CSD text
    // itself is appended.
    if (!info.szCSDVersion.isEmpty()) {
        if (info.wServicePackMajor > 0)
            text += u" SP"_s + QString::number(info.wServicePackMajor);
        else
            text += u' ' + info.szCSDVersion;
    }
    return text;
}

// The Windows version queries do not exist here: the record stays empty (platform 0), so every
// Windows-only test below answers false.
void GetOSInfo()
{
    OsInfoRaw = TOSVersionInfoEx{};
    OsInfo = OsInfoRaw;
}

bool IsWinNT()
{
    // The record is rebuilt on every call for as long as its platform stays 0.
    if (OsInfo.dwPlatformId == 0)
        GetOSInfo();
    return OsInfo.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

bool IsTouchTablet()
{
    return false;
}

bool IsWin64()
{
    return false;
}

bool IsWow64()
{
    return false;
}

// Ignores both arguments.
QString ZepGetRegHlmStr(const QString &, const QString &)
{
    return {};
}

bool LoadProdInfoPtr()
{
    return false;
}

QString GetOSVersion()
{
    // "Debian GNU/Linux 12 (bookworm) 64-bit linux 6.1.0-18-amd64"
    return QSysInfo::prettyProductName() + u' ' + QString::number(QSysInfo::WordSize)
           + u"-bit "_s + QSysInfo::kernelType() + u' ' + QSysInfo::kernelVersion();
}

QString GetShellPath(int csidl)
{
    // Both app-data folders map to the same generic data location. Unknown folder ids give an
    // empty path, and so does writableLocation when the location cannot be found.
    QStandardPaths::StandardLocation where;
    switch (csidl) {
    case CSIDL_DESKTOP: where = QStandardPaths::DesktopLocation; break;
    case CSIDL_PERSONAL: where = QStandardPaths::DocumentsLocation; break;
    case CSIDL_MYMUSIC: where = QStandardPaths::MusicLocation; break;
    case CSIDL_MYVIDEO: where = QStandardPaths::MoviesLocation; break;
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA: where = QStandardPaths::GenericDataLocation; break;
    case CSIDL_INTERNET_CACHE: where = QStandardPaths::GenericCacheLocation; break;
    case CSIDL_MYPICTURES: where = QStandardPaths::PicturesLocation; break;
    default: return {};
    }
    return QStandardPaths::writableLocation(where);
}

bool DirectoryExists(const QString &path)
{
    // The empty path is refused before QFileInfo sees it.
    return !path.isEmpty() && QFileInfo(path).isDir();
}
