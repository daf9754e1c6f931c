// The PC commands of the Windows program under Wine: the identity values and the hardware report
// read from a prefix whose facts the test set, posted to the loopback fixture server and compared
// with bodies built here from those facts, the host's own files and OpenSSL's digests.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "pcinfo/pc_oracles.h"
#include "support/fixture_server.h"
#include "support/wine_starter.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

const char kToken[] = "TOKEN-a1.b2";
const char kCaption[] = "Quendle Game Starter";

std::string Sha256Hex(const std::string& bytes) {
    return pcoracle::DigestHex(EVP_sha256(), bytes, false);
}

platform::Deployment Routed(const FixtureServer& server) {
    platform::Deployment base;
    base.securityCenterHosts.live = "sc-live.quendle.test";
    base.securityCenterHosts.stage = "sc-stage.quendle.test";
    base.securityCenterHosts.qa = "sc-qa.quendle.test";
    base.specApiHosts.live = "hw-live.quendle.test";
    base.specApiHosts.dev = "hw-dev.quendle.test";
    base.cdnHost = "cdn.quendle.test";
    base.telemetryHost = "telemetry.quendle.test";
    return server.Routed(base);
}

// Runs one command and returns the one POST it made.
RecordedRequest RunCommand(const WineStarter& starter, FixtureServer& server,
                           const std::string& command, ProcessResult* result = nullptr) {
    server.ClearRequests();
    const ProcessResult run =
        starter.Run({"quendlegamestarter://" + command + "|qa|x|" + std::string(kToken)});
    EXPECT_EQ(run.exitCode, 0) << command << "\n" << run.err;
    if (result != nullptr)
        *result = run;
    const auto posts = server.RequestsWithMethod("POST");
    EXPECT_EQ(posts.size(), 1u) << command;
    return posts.empty() ? RecordedRequest{} : posts.front();
}

// A drive letter of the prefix for a host folder. Wine reports the serial written in the
// folder's ".windows-serial", and takes the drive's type from its Drives key; both once its
// server starts again.
void AddDrive(const WinePrefix& prefix, char letter, const std::string& folder) {
    fs::create_directories(folder);
    fs::create_directory_symlink(folder, prefix.path() + "/dosdevices/" + letter + ":");
}

void SetDriveSerial(const std::string& folder, const std::string& hex) {
    WriteFile(folder + "/.windows-serial", hex + "\n");
}

// The network addresses of this machine's adapters other than loopback: Wine takes the node of
// its time-based UUIDs from the first adapter it lists.
std::set<std::string> HostAdapterAddresses() {
    std::set<std::string> addresses;
    for (const auto& entry : fs::directory_iterator("/sys/class/net")) {
        std::ifstream type(entry.path() / "type");
        std::ifstream address(entry.path() / "address");
        std::string typeText, addressText;
        type >> typeText;
        address >> addressText;
        if (typeText != "772" && !addressText.empty())  // 772: loopback
            addresses.insert(std::regex_replace(addressText, std::regex(":"), ""));
    }
    return addresses;
}

// The MAC value must be an adapter's address; on a machine without one, Wine's random node,
// marked as a multicast address.
void ExpectAdapterAddress(const std::string& mac) {
    ASSERT_TRUE(std::regex_match(mac, std::regex("[0-9a-f]{12}"))) << mac;
    const std::set<std::string> adapters = HostAdapterAddresses();
    if (adapters.empty())
        EXPECT_EQ(std::stoi(mac.substr(0, 2), nullptr, 16) & 1, 1) << mac;
    else
        EXPECT_EQ(adapters.count(mac), 1u) << mac;
}

std::string MacOf(const RecordedRequest& post) {
    return nlohmann::json::parse(post.body, nullptr, false).value("macAddr", "");
}

const char kHardwareIdKey[] = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\SystemInformation";

TEST(WinePcCommandsTest, FourCommandsPostTheIdentityOfTheWindowsDrive) {
    WineStarter starter;
    WinePrefix& prefix = starter.prefix();
    FixtureServer server;
    starter.WriteDeployment(Routed(server));
    for (const char* path :
         {"/api/sc/manage/pc/byplugin", "/api/sc/authenticate/pc/byplugin",
          "/api/sc/manage/pc/bypluginV2", "/api/sc/authenticate/pc/bypluginV2"}) {
        server.SetResponse("POST", path, 200, R"({"status":0})");
    }
    // C: holds Windows and is the first fixed drive; D: is fixed too, with a serial of its own.
    SetDriveSerial(prefix.DriveC(), "00c0ffee");
    const std::string driveD = prefix.ScratchFolder() + "/d";
    AddDrive(prefix, 'd', driveD);
    SetDriveSerial(driveD, "12345678");
    prefix.SetValue(kHardwareIdKey, "ComputerHardwareId", "{A1B2C3D4-e5f6-4789-9abc-DEF012345678}");
    prefix.Restart();
    const std::string hwsn = "C0FFEE";
    const std::string decimal = "12648430";
    const std::string comKey = "A1B2C3D4e5f647899abcDEF012345678";

    std::map<std::string, RecordedRequest> posts;
    for (const char* command : {"pcregister", "pcverify", "pcregisterV2", "pcverifyV2"}) {
        ProcessResult result;
        posts[command] = RunCommand(starter, server, command, &result);
        EXPECT_EQ(StderrLines(result), std::vector<std::string>{}) << command;
    }
    const std::string mac = MacOf(posts["pcregister"]);
    ExpectAdapterAddress(mac);
    const std::string macHash = Sha256Hex(mac + decimal);
    const std::string hwidHash = Sha256Hex(comKey + decimal);

    const struct {
        const char* command;
        const char* path;
        std::string body;
    } expected[] = {
        {"pcregister", "/api/sc/manage/pc/byplugin",
         R"({"hash":")" + macHash + R"(","hwsn":")" + hwsn + R"(","macAddr":")" + mac + R"("})"},
        {"pcverify", "/api/sc/authenticate/pc/byplugin", R"({"hash":")" + macHash + R"("})"},
        {"pcregisterV2", "/api/sc/manage/pc/bypluginV2",
         R"({"comKey":")" + comKey + R"(","hash":")" + hwidHash + R"(","hwsn":")" + hwsn +
             R"(","macAddr":")" + mac + R"("})"},
        {"pcverifyV2", "/api/sc/authenticate/pc/bypluginV2",
         R"({"comKey":")" + comKey + R"(","hash":")" + macHash + R"(","hashV2":")" + hwidHash +
             R"(","hwsn":")" + hwsn + R"(","macAddr":")" + mac + R"("})"},
    };
    for (const auto& e : expected) {
        const RecordedRequest& post = posts[e.command];
        EXPECT_EQ(post.scheme, "https") << e.command;
        EXPECT_EQ(post.path, e.path) << e.command;
        EXPECT_EQ(post.body, e.body) << e.command;
        EXPECT_EQ(post.Header("X-BV-Token"), kToken) << e.command;
        EXPECT_EQ(post.Header("Content-Type"), "application/json; charset=utf-8 ") << e.command;
    }
}

TEST(WinePcCommandsTest, NoSerialWhenTheWindowsDriveIsNotAFixedDrive) {
    WineStarter starter;
    WinePrefix& prefix = starter.prefix();
    FixtureServer server;
    starter.WriteDeployment(Routed(server));
    server.SetResponse("POST", "/api/sc/manage/pc/bypluginV2", 200, R"({"status":1})");
    // Windows stays in C:\windows, but C: is an optical drive now; D: is the first fixed drive,
    // and its serial does not count. No hardware ID is stored.
    SetDriveSerial(prefix.DriveC(), "00c0ffee");
    const std::string driveD = prefix.ScratchFolder() + "/d";
    AddDrive(prefix, 'd', driveD);
    SetDriveSerial(driveD, "12345678");
    prefix.SetValue("HKLM\\Software\\Wine\\Drives", "c:", "cdrom");
    prefix.Restart();

    ProcessResult result;
    const RecordedRequest post = RunCommand(starter, server, "pcregisterV2", &result);
    const std::string mac = MacOf(post);
    ExpectAdapterAddress(mac);
    EXPECT_EQ(post.body, R"({"comKey":"","hash":")" + Sha256Hex("0") +
                             R"(","hwsn":"0","macAddr":")" + mac + R"("})");
    // The security center refused: the one message of a failed transmission.
    EXPECT_EQ(StderrLines(result),
              std::vector<std::string>{std::string(kCaption) + ": PC 정보전송에 실패 했습니다. "});
}

// Free MiB of the filesystem holding a host folder, as Wine answers GetDiskFreeSpaceExW: the
// blocks a user may take.
uint64_t FreeMiB(const std::string& folder) {
    struct statvfs info {};
    EXPECT_EQ(statvfs(folder.c_str(), &info), 0) << folder;
    return (static_cast<uint64_t>(info.f_bavail) * info.f_frsize) >> 20;
}

// "NNNMB" of a number of bytes: MiB, odd numbers one up.
std::string RamText(uint64_t bytes) {
    const uint64_t mib = bytes >> 20;
    return std::to_string(mib + (mib & 1)) + "MB";
}

// The memory texts that the kernel's total allows: Wine counts whole pages, and has been seen
// to count one page fewer than /proc/meminfo's total.
std::set<std::string> RamTexts() {
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    uint64_t kib = 0;
    while (meminfo >> name >> kib && name != "MemTotal:")
        meminfo.ignore(1 << 10, '\n');
    EXPECT_GT(kib, 0u);
    return {RamText(kib << 10), RamText((kib << 10) - 4096)};
}

// Registry text that sets a value, or removes it when there is none.
std::string RegValue(const char* name, const std::optional<std::string>& data) {
    return "\"" + std::string(name) + "\"=" + (data ? "\"" + *data + "\"" : "-") + "\n";
}

// One state of the prefix's Windows facts, and the report values they give.
struct ReportCase {
    std::optional<std::string> productName, currentBuild, currentVersion;
    std::optional<std::string> cpuIdentifier, cpuName, cpuMmxName;
    const char* windowsVersion;  // Wine's setting: win10, win7, vista, winxp64
    std::optional<std::string> directXVersion;
    const char* os;
    const char* cpu;
    const char* directx;
};

std::string CaseRegistry(const ReportCase& c) {
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    text += "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion]\n" +
            RegValue("ProductName", c.productName) + RegValue("CurrentBuild", c.currentBuild) +
            RegValue("CurrentVersion", c.currentVersion) + "\n";
    text += "[HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0]\n" +
            RegValue("Identifier", c.cpuIdentifier) + RegValue("ProcessorNameString", c.cpuName) +
            RegValue("MMXIdentifier", c.cpuMmxName) + "\n";
    text += "[HKEY_CURRENT_USER\\Software\\Wine]\n" +
            RegValue("Version", std::string(c.windowsVersion)) + "\n";
    if (c.directXVersion)
        text += "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\DirectX]\n" +
                RegValue("Version", c.directXVersion) + "\n";
    else
        text += "[-HKEY_LOCAL_MACHINE\\Software\\Microsoft\\DirectX]\n\n";
    return text;
}

TEST(WinePcCommandsTest, HardwareReportOfThePrefix) {
    WineStarter starter;
    WinePrefix& prefix = starter.prefix();
    FixtureServer server;
    starter.WriteDeployment(Routed(server));
    // Fixed drives C:, D: and Z: (the host's "/"); E: is an optical drive and is left out.
    const std::string driveD = prefix.ScratchFolder() + "/d";
    AddDrive(prefix, 'd', driveD);
    AddDrive(prefix, 'e', prefix.ScratchFolder() + "/e");
    prefix.SetValue("HKLM\\Software\\Wine\\Drives", "e:", "cdrom");
    prefix.Restart();
    const std::pair<char, std::string> drives[] = {
        {'c', prefix.DriveC()}, {'d', driveD}, {'z', "/"}};

    const std::string id = "Intel64 Family 6 Model 167 Stepping 1";
    // Values pass into the body unescaped, but for the percent-escapes of the UTF-8 bytes of
    // what is not ASCII.
    const ReportCase cases[] = {
        {"윈도우 10 Pro & Co=1", "22631", "6.3", id, " \tQuendle QX-9 & =CPU @ 3.20GHz  ",
         std::nullopt, "win10", "4.09.00.0904",
         "%EC%9C%88%EB%8F%84%EC%9A%B0 11 Pro & Co=1 64 bit (6.3, Build 22631)",
         "Quendle QX-9 & =CPU @ 3.20GHz", "DirectX 12.0"},
        {"Windows 10 Pro", "22000", "6.3", id, std::nullopt, " Quendle MMX ", "win7",
         "4.09.00.0904", "Windows 10 Pro 64 bit (6.3, Build 22000)", "Quendle MMX", "DirectX 11.0"},
        {"Windows 10 Home", "19045", std::nullopt, std::nullopt, "Quendle QX-9", std::nullopt,
         "vista", "4.09.00.0904", "Windows 10 Home 64 bit ", "CPU information load failed.",
         "DirectX 10.0"},
        {"", "19045", "6.3", id, "Quendle QX-9", std::nullopt, "winxp64", "4.09.00.0904",
         " 64 bit (6.3, Build 19045)", "Quendle QX-9", "DirectX 9.0c"},
        {std::nullopt, "19045", "6.3", id, std::nullopt, std::nullopt, "win10", std::nullopt,
         "OS information load failed.", "CPU information load failed.",
         "DirectX version information load failed."},
    };
    const std::string hs =
        pcoracle::DigestHex(EVP_md5(), std::string("Push-HwInfo#") + kToken, true);
    const std::set<std::string> ramTexts = RamTexts();
    // The parts of a body that come from the host: memory and each drive's free MiB.
    const std::regex hostParts(
        R"(.*&ram=([0-9]+MB)&hdd=\[c:\\ - ([0-9]+)MB\]\[d:\\ - ([0-9]+)MB\]\[z:\\ - ([0-9]+)MB\]&.*)");
    for (const ReportCase& c : cases) {
        prefix.ImportRegistry(CaseRegistry(c));
        // The free space moves while other tests write: a pass whose numbers fall outside what
        // was measured around it is taken again.
        bool held = false;
        for (int pass = 0; pass < 5 && !held; ++pass) {
            std::vector<uint64_t> before;
            for (const auto& drive : drives)
                before.push_back(FreeMiB(drive.second));
            ProcessResult result;
            const RecordedRequest post = RunCommand(starter, server, "pcspec", &result);
            // The drive table asks for free space only: no volume is read, so Wine has nothing
            // to say about the host's "/" it cannot read.
            EXPECT_EQ(StderrLines(result), std::vector<std::string>{});
            EXPECT_EQ(post.scheme, "https");
            EXPECT_EQ(post.path, std::string("/pcspec/send/") + kToken);
            EXPECT_EQ(post.Header("Content-Type"), "application/x-www-form-urlencoded");
            std::smatch shown;
            ASSERT_TRUE(std::regex_match(post.body, shown, hostParts)) << post.body;
            EXPECT_EQ(ramTexts.count(shown[1]), 1u) << shown[1];
            // Wine's display adapter when there is no display; Wine answers no TRIM query.
            EXPECT_EQ(post.body, "hs=" + hs + "&os=" + c.os + "&cpu=" + c.cpu +
                                     "&vga=Wine Adapter&ram=" + shown[1].str() + "&hdd=[c:\\ - " +
                                     shown[2].str() + "MB][d:\\ - " + shown[3].str() +
                                     "MB][z:\\ - " + shown[4].str() +
                                     "MB]&ssd=0&directx=" + c.directx);
            held = true;
            for (size_t i = 0; i < before.size(); ++i) {
                const uint64_t after = FreeMiB(drives[i].second);
                const uint64_t free = std::stoull(shown[2 + i]);
                held = held && free >= std::min(before[i], after) &&
                       free <= std::max(before[i], after);
            }
        }
        EXPECT_TRUE(held) << c.os;
    }
}

}  // namespace
}  // namespace testsupport
