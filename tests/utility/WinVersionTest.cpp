/*
 * Checks FormatWinVersion, which builds a description from a TWinVersionFacts record holding
 * version numbers, product type, suite mask, release names and system metrics, and checks
 * GetOSVersion on the running system. Each case fills a record by hand, often from win10Pro or a
 * copy of an earlier record, so each expectation shows the effect of the few fields it changes.
 * The last test expects a host where IsWinNT is false and the registry read gives empty text.
 */
#include "zepsubs1.h"

#include <QSysInfo>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A Windows 10 workstation record; productType 48 is expected to read "Professional", and isWow64
// adds "64-bit".
TWinVersionFacts win10Pro(quint32 build, const QString &release)
{
    TWinVersionFacts f;
    f.info.dwPlatformId = 2;
    f.info.dwMajorVersion = 10;
    f.info.dwBuildNumber = build;
    f.info.wProductType = 1;
    f.info.wSuiteMask = 0x100;   // single user
    f.productType = 48;
    f.displayVersion = release;
    f.isWow64 = true;
    return f;
}

} // namespace

TEST(WinVersion, DescribesWindowsReleases)
{
    EXPECT_EQ(FormatWinVersion(win10Pro(19045, u"22H2"_s)),
              u"Windows 10 Professional 22H2 64-bit 10.0.19045"_s);
    // Build 22631 is named Windows 11 even though the major version is still 10.
    EXPECT_EQ(FormatWinVersion(win10Pro(22631, u"23H2"_s)),
              u"Windows 11 Professional 23H2 64-bit 10.0.22631"_s);

    TWinVersionFacts old = win10Pro(17134, {});
    // releaseId is used when displayVersion is empty.
    old.releaseId = u"1803"_s;   // before "DisplayVersion" existed
    old.isWow64 = false;
    EXPECT_EQ(FormatWinVersion(old), u"Windows 10 Professional 1803 32-bit 10.0.17134"_s);

    // 17677 is the first build named Server 2019; 17676 is still 2016.
    const struct { quint32 build; const char16_t *name; } servers[] = {
        {17763, u"Windows Server 2019"},
        {17677, u"Windows Server 2019"},
        {17676, u"Windows Server 2016"},
        {20348, u"Windows Server 2022"},
    };
    for (const auto &s : servers) {
        TWinVersionFacts f = win10Pro(s.build, {});
        f.info.wProductType = 3;
        f.productType = 7;
        // isWin64 shows as "Win64" rather than "64-bit", and productType 7 shows as "Standard".
        f.isWin64 = true;
        EXPECT_EQ(FormatWinVersion(f), QString::fromUtf16(s.name) + u" Standard Win64 10.0."_s
                                           + QString::number(s.build));
    }

    TWinVersionFacts win7;
    win7.info.dwPlatformId = 2;
    win7.info.dwMajorVersion = 6;
    win7.info.dwMinorVersion = 1;
    win7.info.dwBuildNumber = 7601;
    win7.info.wProductType = 1;
    win7.info.szCSDVersion = u"Service Pack 1"_s;
    win7.info.wServicePackMajor = 1;
    win7.productType = 1;
    // The tablet metric together with this digitizer value adds "Tablet", and service pack major 1
    // adds "SP1".
    win7.smTabletPc = 1;
    win7.smDigitizer = 0xC1;
    EXPECT_EQ(FormatWinVersion(win7), u"Windows 7 Ultimate Tablet 32-bit 6.1.7601 SP1"_s);
    win7.info.wServicePackMajor = 0;
    win7.info.szCSDVersion = u"Beta"_s;
    // With no product type no edition is shown, and with service pack 0 the szCSDVersion text is
    // shown as it is.
    win7.productType.reset();   // GetProductInfo failed
    win7.smDigitizer = 0;
    EXPECT_EQ(FormatWinVersion(win7), u"Windows 7 32-bit 6.1.7601 Beta"_s);
}

TEST(WinVersion, EditionsRolesAndUnknowns)
{
    TWinVersionFacts f = win10Pro(19045, {});
    // Unknown codes are shown in upper-case hex with at least two digits.
    for (const auto &[code, edition] : {std::pair{5u, u" Unknown ProductType x05"_s},
                                        std::pair{255u, u" Unknown ProductType xFF"_s},
                                        std::pair{0x1ABu, u" Unknown ProductType x1AB"_s},
                                        std::pair{101u, u" Home"_s},
                                        std::pair{179u, u" S"_s}}) {
        f.productType = code;
        EXPECT_EQ(FormatWinVersion(f), u"Windows 10"_s + edition + u" 64-bit 10.0.19045"_s);
    }

    TWinVersionFacts xp;
    xp.info.dwPlatformId = 2;
    xp.info.dwMajorVersion = 5;
    xp.info.dwMinorVersion = 1;
    xp.info.dwBuildNumber = 2600;
    xp.info.wProductType = 1;
    // Before major version 6 the edition comes from the suite mask, so without suite bit 0x200
    // this reads "Pro".
    xp.productType = 48;   // no editions before major version 6
    EXPECT_EQ(FormatWinVersion(xp), u"Windows XP Pro 32-bit 5.1.2600"_s);
    // Suite bit 0x200 together with the tablet metric gives "Tablet PC".
    xp.info.wSuiteMask = 0x200;
    xp.smTabletPc = 1;
    EXPECT_EQ(FormatWinVersion(xp), u"Windows XP Tablet PC 32-bit 5.1.2600"_s);

    TWinVersionFacts srv = xp;
    srv.info.dwMinorVersion = 2;
    srv.info.wProductType = 3;
    srv.info.wSuiteMask = 0x0002 | 0x0080;   // enterprise, then data centre wins
    srv.smServerR2 = 1;
    // 0x12340ECE keeps 0x0ECE, which is 3790.
    srv.info.dwBuildNumber = 0x12340ECE;     // only the low 16 bits are shown
    EXPECT_EQ(FormatWinVersion(srv), u"Windows Server 2003 R2 Datacentre 32-bit 5.2.3790"_s);

    TWinVersionFacts w2k = xp;
    w2k.info.dwMinorVersion = 0;
    w2k.info.wProductType = 2;
    w2k.info.wSuiteMask = 0;
    // The 2000 record keeps the XP build number 2600; product type 2 reads "Domain Cont".
    EXPECT_EQ(FormatWinVersion(w2k), u"Windows 2000 Domain Cont 32-bit 5.0.2600"_s);

    TWinVersionFacts f9x;
    f9x.info.dwPlatformId = 1;
    f9x.info.dwMajorVersion = 4;
    f9x.info.dwMinorVersion = 90;
    // Platform 1 with version 4.90 is named Windows ME.
    EXPECT_TRUE(FormatWinVersion(f9x).startsWith(u"Windows ME 32-bit 4.90."_s));
    f9x.info.dwPlatformId = 7;
    EXPECT_TRUE(FormatWinVersion(f9x).startsWith(u"Unknown Windows platform"_s));
    TWinVersionFacts nt4 = xp;
    nt4.info.dwMajorVersion = 4;
    // NT platform with major 4, and Windows 10 with minor 1, both fall back to an "Unknown"
    // prefix.
    EXPECT_TRUE(FormatWinVersion(nt4).startsWith(u"Unknown Windows Major version"_s));
    TWinVersionFacts w10minor = win10Pro(19045, {});
    w10minor.info.dwMinorVersion = 1;
    EXPECT_TRUE(FormatWinVersion(w10minor).startsWith(u"Unknown Windows 10 version 64-bit"_s));
}

TEST(WinVersion, DescribesTheRunningSystem)
{
    const QString text = GetOSVersion();
    EXPECT_TRUE(text.startsWith(QSysInfo::prettyProductName())) << text.toStdString();
    EXPECT_TRUE(text.contains(QSysInfo::kernelVersion()));
    EXPECT_FALSE(IsWinNT());
    EXPECT_TRUE(ZepGetRegHlmStr(u"Software\\Microsoft\\Windows NT\\CurrentVersion"_s,
                                u"DisplayVersion"_s).isEmpty());
    EXPECT_FALSE(GetShellPath(CSIDL_APPDATA).isEmpty());
    // An invalid folder id gives empty text.
    EXPECT_TRUE(GetShellPath(-1).isEmpty());
}
