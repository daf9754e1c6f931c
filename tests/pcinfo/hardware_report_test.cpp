// The hardware report: its value producers on trees made by the tests, its body and hash, and
// the real program against a loopback report service.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <utility>

#include "net/http.h"
#include "pc_oracles.h"
#include "pcinfo/hardware_report.h"
#include "pcinfo/pc_commands.h"
#include "platform/system_info.h"
#include "support/fixture_server.h"
#include "support/process_runner.h"
#include "support/starter_sandbox.h"
#include "support/system_tree.h"

using testsupport::FixtureServer;
using testsupport::SystemTree;
using testsupport::TempDir;

namespace {

namespace fs = std::filesystem;

// A small ID list in pci.ids layout: vendor lines unindented, their devices below them indented by
// one tab, and '#' lines as comments.
const char kPciIds[] =
    "# test list\n"
    "1af4  Red Hat, Inc.\n"
    "\t1050  Virtio 1.0 GPU\n"
    "8086  Intel Corporation\n"
    "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
    "10de  NVIDIA Corporation\n"
    "\t1c82  GP107 [GeForce GTX 1050 Ti]\n";

// A PCI function under sys/devices, linked from sys/bus/pci/devices.
void AddPciDevice(SystemTree& tree, const std::string& address, const std::string& vendor,
                  const std::string& device, const std::string& pciClass,
                  const char* bootVga = nullptr) {
    // Every device sits under one fake root bus. Its vendor, device and class files hold hex text
    // ending in a newline.
    const std::string folder = "sys/devices/pci0000:00/" + address;
    tree.Write(folder + "/vendor", vendor + "\n");
    tree.Write(folder + "/device", device + "\n");
    tree.Write(folder + "/class", pciClass + "\n");
    // boot_vga is written only when asked for, so a device can have no flag at all.
    if (bootVga != nullptr)
        tree.Write(folder + "/boot_vga", std::string(bootVga) + "\n");
    fs::create_directories(tree.Path("sys/bus/pci/devices"));
    // The link lives in sys/bus/pci/devices, so "../../../" climbs to sys/ and the link resolves
    // inside the tree wherever the tree lives.
    fs::create_directory_symlink("../../../devices/pci0000:00/" + address,
                                 tree.Path("sys/bus/pci/devices/" + address));
}

void AddDrmCard(SystemTree& tree, const std::string& card, const std::string& address) {
    fs::create_directories(tree.Path("sys/class/drm/" + card));
    // The card's device link lives one level deeper than the bus link, so the same "../../../"
    // also reaches sys/ and the same PCI function.
    fs::create_directory_symlink("../../../devices/pci0000:00/" + address,
                                 tree.Path("sys/class/drm/" + card + "/device"));
}

// Free MiB of the filesystem holding `path` as `stat -f` reports it: all free blocks (those kept
// for root included) times the fundamental block size.
uint64_t StatFreeMiB(const std::string& path) {
    // %f is the free block count and %S the fundamental block size. For example, 262144 blocks of
    // 4096 bytes give 1073741824 bytes, which ">> 20" turns into 1024 MiB.
    testsupport::ProcessResult stat =
        testsupport::RunProcess("/usr/bin/stat", {"-f", "-c", "%f %S", path});
    std::istringstream fields(stat.out);
    uint64_t blocks = 0;
    uint64_t blockSize = 0;
    fields >> blocks >> blockSize;
    EXPECT_GT(blockSize, 0u) << stat.err;
    return (blocks * blockSize) >> 20;
}

// The free space, in MiB, of the filesystem holding a path, measured before and after something
// ran (other processes write there too).
struct FreeSpaceRange {
    uint64_t low = 0;
    uint64_t high = 0;
    // Both ends are inclusive. stoull throws on text that is not a number, which fails the test.
    bool Holds(const std::string& mib) const {
        const uint64_t value = std::stoull(mib);
        return value >= low && value <= high;
    }
};

// Runs produce between two free-space readings. min and max order the pair because the space may
// have grown or shrunk in between.
template <typename Produce>
auto MeasuredAround(const std::string& path, Produce produce) {
    const uint64_t before = StatFreeMiB(path);
    auto result = produce();
    const uint64_t after = StatFreeMiB(path);
    return std::make_pair(std::move(result),
                          FreeSpaceRange{std::min(before, after), std::max(before, after)});
}

std::string Md5UpperHex(const std::string& bytes) {
    // Upper-case hex MD5 from the test's OpenSSL oracle, the form the report's hs field takes.
    return pcoracle::DigestHex(EVP_md5(), bytes, true);
}

// Runs the program, after the commands of `prefix` when given; a test build reads the system
// facts from `systemTree` when one is named.
testsupport::ProcessResult RunStarter(const FixtureServer& server, const std::string& launchUrl,
                                      std::vector<std::string> prefix = {},
                                      const std::string& systemTree = "") {
    // Each run gets a fresh sandbox. The deployment's made-up hosts go through server.Routed
    // before they are written.
    testsupport::StarterSandbox sandbox;
    platform::Deployment base;
    base.specApiHosts.live = "hw-live.quendle.test";
    base.specApiHosts.dev = "hw-dev.quendle.test";
    base.cdnHost = "cdn.quendle.test";
    base.telemetryHost = "telemetry.quendle.test";
    sandbox.WriteDeployment(server.Routed(base));
    testsupport::ProcessOptions options = sandbox.Options();
    options.timeout = std::chrono::seconds(100);
    // The tree variable is set only when a tree is named; runs without it read the machine's own
    // facts.
    if (!systemTree.empty())
        options.environment["QUENDLE_TEST_SYSTEM_TREE"] = systemTree;
    if (prefix.empty())
        return testsupport::RunProcess(QUENDLE_STARTER_BINARY, {launchUrl}, options);
    // The first prefix entry becomes the program, and the starter binary and URL are added as its
    // last arguments. For example, {"/usr/bin/strace", "-f"} runs "strace -f <binary> <url>".
    const std::string program = prefix[0];
    prefix.erase(prefix.begin());
    prefix.push_back(QUENDLE_STARTER_BINARY);
    prefix.push_back(launchUrl);
    return testsupport::RunProcess(program, prefix, options);
}

std::vector<testsupport::RecordedRequest> Posts(const FixtureServer& server) {
    // Only POSTs count as report sends; other methods the program makes are left out.
    return server.RequestsWithMethod("POST");
}

}  // namespace

TEST(HardwareReportTest, HashBodyAndEndpoint) {
    // The hash is 32 upper-case hex digits. Non-ASCII and form-reserved characters are hashed as
    // they are given.
    EXPECT_EQ(pcinfo::MakeSpecHash("Push-HwInfo#"), "39CD53CBF13BFB1BFA943630130A4A98");
    EXPECT_EQ(pcinfo::MakeSpecHash("Push-HwInfo#토큰 a&b=c"), "2F4C53528B451C5EDB6E97DAA6681F8B");

    pcinfo::ReportValues values;
    values.hs = "HS";
    values.os = "Distro & Co=1 64 bit (1, Build 6.1)";
    values.cpu = "C:\\cpu";
    values.vga = "";
    values.ram = "8192MB";
    values.hdd = "[/ - 10MB][/home - 20MB]";
    values.ssd = 2;
    values.directx = "DirectX version information load failed.";
    // Pairs are joined with '&' in a fixed order and nothing is escaped, so the '&' and '=' inside
    // os stay raw. An empty vga still gives "vga=".
    EXPECT_EQ(pcinfo::BuildReportBody(values),
              "hs=HS&os=Distro & Co=1 64 bit (1, Build 6.1)&cpu=C:\\cpu&vga=&ram=8192MB"
              "&hdd=[/ - 10MB][/home - 20MB]&ssd=2&directx=DirectX version information load "
              "failed.");
}

TEST(HardwareReportTest, OsNameShapeAndBuildRule) {
    struct Case {
        const char* product;
        bool wide;
        std::optional<std::string> version;
        const char* build;
        const char* expected;
    } cases[] = {
        {"Windows 10 Pro", true, "6.3", "19045", "Windows 10 Pro 64 bit (6.3, Build 19045)"},
        {"Windows 10 Pro", true, "6.3", "22000", "Windows 10 Pro 64 bit (6.3, Build 22000)"},
        {"Windows 10 Pro", false, "6.3", "22621", "Windows 11 Pro 32 bit (6.3, Build 22621)"},
        {"Debian GNU/Linux 12 (bookworm)", true, std::nullopt, "6.1.0-18-amd64",
         "Debian GNU/Linux 12 (bookworm) 64 bit "},
        {"Ubuntu 10.10", true, "10.10", "99999999999",
         "Ubuntu 11.11 64 bit (10.10, Build 99999999999)"},
    };
    // The cases show the rules. Builds 22621 and 99999999999 turn each "10" of the product into
    // "11" ("Ubuntu 10.10" becomes "Ubuntu 11.11"), while 22000 keeps it. wide picks 64 bit.
    // Without a version the parenthesis is dropped and a trailing blank stays.
    for (const Case& c : cases)
        EXPECT_EQ(pcinfo::FormatOsName(c.product, c.wide, c.version, c.build), c.expected);
}

TEST(HardwareReportTest, RamAndDirectXTexts) {
    struct Ram {
        uint64_t bytes;
        const char* text;
    } rams[] = {{8191ull << 20, "8192MB"},
                {8192ull << 20, "8192MB"},
                {(8191ull << 20) + 1000, "8192MB"},
                {0, "0MB"},
                {1ull << 19, "0MB"}};
    // Bytes are cut to whole MiB, then an odd count goes up by one. So 8191 MiB and 8191 MiB plus
    // 1000 bytes both give 8192, and 512 KiB gives 0.
    for (const Ram& r : rams)
        EXPECT_EQ(pcinfo::FormatRamSize(r.bytes), r.text) << r.bytes;

    struct DirectX {
        const char* version;
        int windows;
        const char* text;
    } directx[] = {
        {"4.09.00.0904", 7, "DirectX 11.0"},
        {"4.09.00.0904", 8, "DirectX 11.0"},
        {"4.09.00.0904", 10, "DirectX 12.0"},
        {"4.09.00.0904", 6, "DirectX 10.0"},
        {"4.09.00.0904", 0, "DirectX 9.0c"},
        {"4.00.6000.0", 10, "DirectX 10.0"},
        {"4.00.6001.0", 10, "DirectX 11.0"},
        {"4.00.6002.0", 10, "DirectX 11.0"},
        {"4.00.7000.0", 10, "DirectX 12.0"},
        {"4.01.00.0", 10, "DirectX 11.0"},
        {"4.02.00.0", 10, "DirectX 11.1"},
        {"4.03.00.0", 10, "DirectX 11.2"},
        {"4.08.00.0", 10, "DirectX 9.0c"},
        {"4.10.00.0", 10, "DirectX 9.0c"},
        {"4.-1.00.0", 10, "DirectX 9.0c"},
        {"4.", 10, "DirectX 12.0"},
        {"", 10, "DirectX 12.0"},
    };
    // With "4.09.00.0904" the Windows code decides: 10 gives 12.0, 7 and 8 give 11.0, 6 gives
    // 10.0, anything else 9.0c. Otherwise minor 01, 02 and 03 give 11.0, 11.1 and 11.2. Minor 00
    // goes by the third field: 6000 gives 10.0, 6001 and 6002 give 11.0, 7000 gives 12.0. Other
    // minors give 9.0c, and a string with no minor gives 12.0.
    for (const DirectX& d : directx)
        EXPECT_EQ(pcinfo::DirectXVersionText(d.version, d.windows), d.text) << d.version;

    struct Code {
        unsigned major, minor;
        int code;
    } codes[] = {{10, 0, 10}, {6, 0, 6}, {6, 1, 7}, {6, 2, 8}, {6, 3, 8}, {5, 1, 0}};
    // Major 10 gives 10. 6.0 gives 6, 6.1 gives 7, and 6.2 and 6.3 give 8. 5.1 falls to 0.
    for (const Code& c : codes)
        EXPECT_EQ(pcinfo::WindowsVersionCode(c.major, c.minor), c.code);
    // In this build GetDirectXVersion returns its failure text.
    EXPECT_EQ(pcinfo::GetDirectXVersion(), "DirectX version information load failed.");
}

TEST(HardwareReportTest, OsNameFromOsRelease) {
    SystemTree tree;
    EXPECT_EQ(pcinfo::GetOsName(tree.roots()), "OS information load failed.");

    // usr/lib/os-release is the fallback when etc/os-release is missing. The single quotes around
    // PRETTY_NAME are stripped. With no VERSION_ID the parenthesis is left out, leaving a trailing
    // blank.
    tree.Write("usr/lib/os-release", "PRETTY_NAME='Fallback OS'\n");
    EXPECT_TRUE(
        std::regex_match(pcinfo::GetOsName(tree.roots()), std::regex("Fallback OS (32|64) bit ")));

    // etc/os-release takes over. Backslash-escaped quotes are unescaped, and VERSION_ID fills the
    // parenthesis with any non-blank build text.
    tree.Write("etc/os-release",
               "NAME=\"Quendle Linux\"\nVERSION_ID=\"24.04\"\n"
               "PRETTY_NAME=\"Quendle \\\"Linux\\\" 24.04 & more\"\n");
    EXPECT_TRUE(std::regex_match(
        pcinfo::GetOsName(tree.roots()),
        std::regex(R"(Quendle "Linux" 24\.04 & more (32|64) bit \(24\.04, Build [^ ]+\))")))
        << pcinfo::GetOsName(tree.roots());

    // With etc/os-release present but lacking PRETTY_NAME, this fails even though
    // usr/lib/os-release still has one. The fallback applies only when the file is absent.
    tree.Write("etc/os-release", "VERSION_ID=1\n");
    EXPECT_EQ(pcinfo::GetOsName(tree.roots()), "OS information load failed.");
}

TEST(HardwareReportTest, ProcessorName) {
    struct Case {
        const char* name;
        std::optional<std::string> cpuinfo;
        std::optional<std::string> deviceTreeModel;
        std::string expected;
    } cases[] = {
        {"x86",
         "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t:   Intel(R) Core(TM) i7 "
         "\t\nflags\t: fpu\n\nprocessor\t: 1\nmodel name\t: Other\n",
         std::nullopt, "Intel(R) Core(TM) i7"},
        {"arm with a device tree", "processor\t: 0\nBogoMIPS\t: 108.00\nHardware\t: BCM2835\n",
         std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31), "Raspberry Pi 4 Model B Rev 1.4"},
        {"arm without a device tree", "processor\t: 0\nHardware\t: BCM2835\n", std::nullopt,
         "BCM2835"},
        {"nothing known", "processor\t: 0\n", std::nullopt, "CPU information load failed."},
        {"unreadable", std::nullopt, std::nullopt, "CPU information load failed."},
        {"binary", std::string("\0\xff\x01model name: \xff\xfe", 17), std::nullopt,
         "CPU information load failed."},
        {"10 MB model name", "model name\t: " + std::string(10 << 20, 'M') + "\n", std::nullopt,
         std::string(1024, 'M')},
    };
    // Only the first "model name" counts, with blanks and tabs trimmed. On ARM the NUL-ended
    // device-tree model wins over "Hardware". Binary input fails, and a 10 MiB name is cut to 1024
    // bytes.
    for (const Case& c : cases) {
        SystemTree tree;
        // An absent optional leaves that file out of the tree, so "unreadable" means no cpuinfo at
        // all.
        if (c.cpuinfo)
            tree.Write("proc/cpuinfo", *c.cpuinfo);
        if (c.deviceTreeModel)
            tree.Write("proc/device-tree/model", *c.deviceTreeModel);
        EXPECT_EQ(pcinfo::GetCpuName(tree.roots()), c.expected) << c.name;
    }
}

TEST(HardwareReportTest, DisplayAdapter) {
    struct Case {
        const char* name;
        std::function<void(SystemTree&)> build;
        const char* expected;
    } cases[] = {
        {"boot VGA device first",
         [](SystemTree& t) {
             AddPciDevice(t, "0000:00:02.0", "0x8086", "0x3e92", "0x030000", "0");
             AddPciDevice(t, "0000:01:00.0", "0x10de", "0x1c82", "0x030000", "1");
             AddDrmCard(t, "card0", "0000:00:02.0");
         },
         "NVIDIA Corporation GP107 [GeForce GTX 1050 Ti]"},
        {"else the lowest DRM card",
         [](SystemTree& t) {
             AddPciDevice(t, "0000:00:02.0", "0x8086", "0x3e92", "0x030000");
             AddPciDevice(t, "0000:00:05.0", "0x1af4", "0x1050", "0x030000");
             AddDrmCard(t, "card10", "0000:00:02.0");
             AddDrmCard(t, "card2", "0000:00:05.0");
         },
         "Red Hat, Inc. Virtio 1.0 GPU"},
        {"a boot flag on a device that is no display",
         [](SystemTree& t) {
             AddPciDevice(t, "0000:00:01.0", "0x8086", "0x3e92", "0x020000", "1");
         },
         ""},
        {"unknown to the ID list",
         [](SystemTree& t) {
             AddPciDevice(t, "0000:00:02.0", "0x8086", "0xffff", "0x030000", "1");
         },
         ""},
        {"no display adapter", [](SystemTree&) {}, ""},
    };
    // A display-class device (0x03xxxx) with boot_vga 1 wins even without a DRM card. Failing
    // that, the lowest card number wins, compared as numbers: card2 beats card10. A boot flag on
    // class 0x020000 is ignored, and an ID the list lacks gives "".
    for (const Case& c : cases) {
        SystemTree tree;
        // Each case gets the same ID list; the name is the vendor text followed by the device
        // text.
        tree.Write("usr/share/misc/pci.ids", kPciIds);
        c.build(tree);
        EXPECT_EQ(pcinfo::GetVgaName(tree.roots()), c.expected) << c.name;
    }

    // An ID list the library cannot parse gives no name, and the program goes on.
    SystemTree tree;
    AddPciDevice(tree, "0000:00:02.0", "0x8086", "0x3e92", "0x030000", "1");
    // Three broken lists: a line over-indented, bytes with an embedded NUL (the explicit length 10
    // keeps it), and an empty file.
    for (const std::string& broken : {std::string("8086 Intel\n\t\t\t\tzz\n"),
                                      std::string("\xff\x00\x01garbage", 10), std::string()}) {
        tree.Write("usr/share/misc/pci.ids", broken);
        EXPECT_EQ(pcinfo::GetVgaName(tree.roots()), "");
    }
}

TEST(HardwareReportTest, FixedDrivesFreeSpaceAndTrim) {
    SystemTree tree;
    tree.AddDisk("nvme0n1", 259, 0, false, "2199023255040");
    tree.AddPartition("nvme0n1", "nvme0n1p2", 259, 2);
    // Of the two disks only nvme0n1 has a nonzero last value, and CountTrimDrives counts 1 below.
    tree.AddDisk("sda", 8, 0, false, "0");
    tree.AddPartition("sda", "sda1", 8, 1);
    tree.AddMount(8, 1, "/home", "ext4", "/dev/sda1");
    tree.AddMount(259, 2, "/", "ext4", "/dev/nvme0n1p2");
    // sda1 is mounted twice, yet only "/" and "/home" appear below. The root comes first although
    // its mount was added second.
    tree.AddMount(8, 1, "/mnt/data", "ext4", "/dev/sda1");

    // Both mount points are folders of one filesystem here, so both show its free space. Other
    // tests write to it meanwhile, so a pass whose value falls outside the measured range is
    // taken again, a few times at most.
    const std::regex summaryForm(R"(\[/ - ([0-9]+)MB\]\[/home - ([0-9]+)MB\])");
    std::string summary;
    bool summaryHeld = false;
    // Up to 20 passes. A wrong shape stops the test at once through ASSERT; only a figure outside
    // the range retries.
    for (int pass = 0; pass < 20 && !summaryHeld; ++pass) {
        const auto [text, range] =
            MeasuredAround(tree.Path("mnt"), [&] { return pcinfo::GetHddSummary(tree.roots()); });
        summary = text;
        std::smatch shown;
        ASSERT_TRUE(std::regex_match(summary, shown, summaryForm)) << summary;
        summaryHeld = range.Holds(shown[1]) && range.Holds(shown[2]);
    }
    EXPECT_TRUE(summaryHeld) << summary;
    std::vector<std::string> drives;
    bool listedHeld = false;
    for (int pass = 0; pass < 20 && !listedHeld; ++pass) {
        const auto [listed, range] = MeasuredAround(tree.Path("mnt"), [&] {
            // The vector starts with a stale entry, and the size check below shows that
            // ListFixedDrives replaces the contents rather than appending.
            std::vector<std::string> list = {"stale"};
            pcinfo::ListFixedDrives(list, tree.roots());
            return list;
        });
        drives = listed;
        ASSERT_EQ(drives.size(), 2u);
        std::smatch root;
        std::smatch home;
        ASSERT_TRUE(std::regex_match(drives[0], root, std::regex("/\\|([0-9]+)"))) << drives[0];
        // Entries are the upper-cased mount point, '|', then the free MiB, for example
        // "/HOME|1234".
        ASSERT_TRUE(std::regex_match(drives[1], home, std::regex("/HOME\\|([0-9]+)"))) << drives[1];
        listedHeld = range.Holds(root[1]) && range.Holds(home[1]);
    }
    EXPECT_TRUE(listedHeld);
    EXPECT_EQ(pcinfo::CountTrimDrives(tree.roots()), 1);

    SystemTree none;
    // A tree with no mounts or disks gives an empty summary and no trim drives.
    EXPECT_EQ(pcinfo::GetHddSummary(none.roots()), "");
    EXPECT_EQ(pcinfo::CountTrimDrives(none.roots()), 0);
}

// The report of a machine whose facts the test wrote, checked against those literal values,
// the kernel's and memory's own tools and OpenSSL's MD5.
TEST(HardwareReportTest, ProgramPostsTheReportOfTheMachine) {
#ifndef QUENDLE_TEST_HOOKS
    // Without the hook the program would read the real machine, and the literal values below could
    // not match.
    GTEST_SKIP() << "reading a system tree of the test's own needs the test build";
#endif
    SystemTree tree;
    tree.Write("etc/os-release",
               "NAME=\"Quendle Linux\"\nPRETTY_NAME=\"Quendle Linux 7 (tern)\"\n"
               "VERSION_ID=\"7.1\"\n");
    tree.Write("proc/cpuinfo", "processor\t: 0\nmodel name\t:  Quendle QX-9 CPU @ 3.20GHz \n\n");
    tree.AddDisk("vda", 254, 0, false, "2147450880");
    tree.AddMount(254, 0, "/", "ext4", "/dev/vda");
    FixtureServer server;
    const std::string token = "TOKEN-a1.b2";

    auto trimmed = [](std::string text) {
        // Drops trailing blanks and newlines. On all-blank text find_last_not_of gives npos, npos
        // + 1 wraps to 0, and the result is empty.
        return text.substr(0, text.find_last_not_of(" \n") + 1);
    };
    const std::string machine = trimmed(testsupport::RunProcess("/usr/bin/uname", {"-m"}).out);
    const std::string release = trimmed(testsupport::RunProcess("/usr/bin/uname", {"-r"}).out);
    // The width follows uname -m: x86_64 and aarch64 count as 64 bit, anything else as 32 bit.
    const std::string width = machine == "x86_64" || machine == "aarch64" ? "64 bit" : "32 bit";
    // Total memory as /proc/meminfo gives it in KiB, in MiB with odd numbers one up.
    std::ifstream meminfo("/proc/meminfo");
    std::string label;
    uint64_t totalKiB = 0;
    meminfo >> label >> totalKiB;
    ASSERT_EQ(label, "MemTotal:");
    // MemTotal is in KiB: ">> 10" gives whole MiB, and an odd count goes up one. For example,
    // 8001000 KiB gives 7813 MiB, reported as 7814.
    const uint64_t ramMiB = (totalKiB >> 10) + ((totalKiB >> 10) % 2);

    // Other tests move free space while the program runs: a pass whose figure falls outside what
    // was measured around it is run again.
    std::string body;
    std::string freeMiB;
    bool freeHeld = false;
    for (int pass = 0; pass < 20 && !freeHeld; ++pass) {
        // Clearing first leaves only this pass's POST to count.
        server.ClearRequests();
        const auto [result, freeRange] = MeasuredAround(tree.Path("mnt"), [&] {
            return RunStarter(server, "quendlegamestarter://pcspec|qa|x|" + token, {},
                              tree.dir().path());
        });
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.err, "");
        auto posts = Posts(server);
        ASSERT_EQ(posts.size(), 1u);
        // The report goes out over HTTPS as a form-encoded body to a path that ends in the token.
        EXPECT_EQ(posts[0].scheme, "https");
        EXPECT_EQ(posts[0].path, "/pcspec/send/" + token);
        EXPECT_EQ(posts[0].Header("Content-Type"), "application/x-www-form-urlencoded");
        body = posts[0].body;
        std::smatch hdd;
        ASSERT_TRUE(std::regex_search(body, hdd, std::regex(R"(&hdd=\[/ - ([0-9]+)MB\]&)")))
            << body;
        freeMiB = hdd[1];
        freeHeld = freeRange.Holds(freeMiB);
    }
    EXPECT_TRUE(freeHeld) << freeMiB;
    // hs is the upper-case MD5 of "Push-HwInfo#" plus the token. vga is empty because the tree has
    // no PCI devices. The build is the kernel release from uname -r.
    EXPECT_EQ(body, "hs=" + Md5UpperHex("Push-HwInfo#" + token) + "&os=Quendle Linux 7 (tern) " +
                        width + " (7.1, Build " + release + ")" +
                        "&cpu=Quendle QX-9 CPU @ 3.20GHz&vga=&ram=" + std::to_string(ramMiB) +
                        "MB" + "&hdd=[/ - " + freeMiB + "MB]&ssd=1" +
                        "&directx=DirectX version information load failed.");
}

// A token from the launch URL stays one segment of the report's path; the hash covers it as it
// came.
TEST(HardwareReportTest, TokenStaysOnePathSegment) {
    FixtureServer server;
    struct Case {
        std::string token;
        std::string path;
    } cases[] = {
        {"TOKEN-a1.b2_~+=&,:@!$'()*", "/pcspec/send/TOKEN-a1.b2_~+=&,:@!$'()*"},
        // A server that reads '\' as '/' or "..;" as ".." would climb.
        {"..\\..\\admin;x", "/pcspec/send/..%5C..%5Cadmin%3Bx"},
        {"..?a=b&c=d%2F..%2Fadmin", "/pcspec/send/..%3Fa=b&c=d%252F..%252Fadmin"},
        {"..", "/pcspec/send/%2E%2E"},
        {".", "/pcspec/send/%2E"},
        {"a#b?c...", "/pcspec/send/a%23b%3Fc..."},
        // Blanks and non-ASCII bytes go out escaped as every request path has them.
        {"a b&c=d%20e\xed\x99\x8d?x", "/pcspec/send/a%20b&c=d%2520e%ED%99%8D%3Fx"},
    };
    // Characters legal in a path segment pass unchanged. Backslash, ';', '?', '#', '%', blanks,
    // non-ASCII bytes and the segments "." and ".." are percent-escaped, so the server sees one
    // segment under /pcspec/send/.
    for (const Case& c : cases) {
        server.ClearRequests();
        auto result = RunStarter(server, "quendlegamestarter://pcspec|qa|x|" + c.token);
        EXPECT_EQ(result.exitCode, 0) << c.token;
        auto posts = Posts(server);
        ASSERT_EQ(posts.size(), 1u) << c.token;
        EXPECT_EQ(posts[0].path, c.path);
        // The 36 characters are "hs=" (3), 32 hex digits and '&'. The hash covers the raw token,
        // not its escaped form.
        EXPECT_EQ(posts[0].body.substr(0, 36), "hs=" + Md5UpperHex("Push-HwInfo#" + c.token) + "&")
            << c.token;
    }
}

TEST(HardwareReportTest, LiveOnlyForLiveOrRealInAnyCase) {
    FixtureServer server;
    platform::Deployment base;
    base.specApiHosts.live = "hw-live.quendle.test";
    base.specApiHosts.dev = "hw-dev.quendle.test";
    struct Case {
        const char* mode;
        const char* host;
    } cases[] = {{"LIVE", "hw-live.quendle.test"},
                 {"Real", "hw-live.quendle.test"},
                 {"live2", "hw-dev.quendle.test"},
                 {"stage", "hw-dev.quendle.test"}};
    // "LIVE" and "Real" pick the live host in any case. "live2", "stage" and any other mode pick
    // the dev host.
    for (const Case& c : cases) {
        server.ClearRequests();
        auto result =
            RunStarter(server, std::string("quendlegamestarter://pcspec|") + c.mode + "|x|T1");
        EXPECT_EQ(result.exitCode, 0) << c.mode;
        auto posts = Posts(server);
        ASSERT_EQ(posts.size(), 1u) << c.mode;
        EXPECT_EQ(posts[0].path, "/pcspec/send/T1");
        // The fixture server answers every name alike, so the host is checked in-process.
        platform::InstallDeployment(base);
        EXPECT_EQ(pcinfo::ReportHostPath(c.mode, "T1"), std::string(c.host) + "/pcspec/send/T1");
        platform::InstallDeployment({});
    }
}

TEST(HardwareReportTest, NothingCollectedOrSentWithoutAToken) {
    FixtureServer server;
    platform::InstallDeployment(server.Routed());
    // With an empty token SendPcSpec returns 0, and no POST reaches the server.
    EXPECT_EQ(SendPcSpec("real", ""), 0);
    platform::InstallDeployment({});
    EXPECT_TRUE(Posts(server).empty());

    // The program, watched: no system fact is read.
    testsupport::ProcessResult probe =
        testsupport::RunProcess("/usr/bin/strace", {"-o", "/dev/null", "/bin/true"});
    if (probe.exitCode != 0)
        GTEST_SKIP() << "strace cannot trace here: " << probe.err;
    // With a token the same watch sees the facts being read; without one, none of them.
    auto watch = [&](const std::string& token) {
        TempDir trace;
        auto result =
            RunStarter(server, "quendlegamestarter://pcspec|real|x|" + token,
                       {"/usr/bin/strace", "-f", "-e", "trace=%file", "-o", trace / "log"});
        EXPECT_FALSE(result.timedOut);
        return testsupport::ReadFile(trace / "log");
    };
    const std::string withToken = watch("T");
    // The run with a token proves the watch can see these reads, so their absence below carries
    // weight.
    ASSERT_NE(withToken.find("/proc/self/mountinfo"), std::string::npos);
    ASSERT_NE(withToken.find("os-release"), std::string::npos);
    server.ClearRequests();
    const std::string log = watch("");
    // execve in the log shows that the trace did start the program.
    ASSERT_NE(log.find("execve"), std::string::npos);
    for (const char* fact : {"mountinfo", "os-release", "cpuinfo", "/sys/class/dmi",
                             "/sys/dev/block", "/sys/bus/pci", "pci.ids", "/run/udev"})
        EXPECT_EQ(log.find(fact), std::string::npos) << fact;
    EXPECT_TRUE(Posts(server).empty());
}

TEST(HardwareReportTest, OverlongTokenIsRefused) {
    FixtureServer server;
    // "Push-HwInfo#" and the token must fit 2599 bytes.
    const std::string fits(2599 - 12, 't');
    auto result = RunStarter(server, "quendlegamestarter://pcspec|qa|x|" + fits + "u");
    // 2599 - 12 't' bytes plus "Push-HwInfo#" fill the limit exactly. The extra "u" goes one byte
    // over: the run exits with 1 and posts nothing.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "quendlegamestarter: the hardware report's value is too long to send\n");
    EXPECT_TRUE(Posts(server).empty());
    result = RunStarter(server, "quendlegamestarter://pcspec|qa|x|" + fits);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(Posts(server).size(), 1u);
}

TEST(HardwareReportTest, ServiceThatNeverAnswersDoesNotHoldTheRun) {
    FixtureServer server;
    testsupport::Behaviour silent;
    silent.method = "POST";
    // The reply is held for 600000 ms, ten minutes, far past the run's 100-second timeout. A
    // program that waited for the answer would be killed as timed out.
    silent.delayMs = 600000;
    server.SetBehaviour("/pcspec/send/T", silent);
    auto result = RunStarter(server, "quendlegamestarter://pcspec|qa|x|T");
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    // The request still reached the server, so the run went on without waiting for the reply.
    EXPECT_EQ(server.WaitForRequests("/pcspec/send/T", 1).size(), 1u);
}
