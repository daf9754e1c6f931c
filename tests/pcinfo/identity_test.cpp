// The identity values on trees made by the tests, and the hardware ID against published values.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "pc_oracles.h"
#include "pcinfo/digests.h"
#include "pcinfo/identity.h"
#include "platform/system_info.h"
#include "support/system_tree.h"

using testsupport::SystemTree;

TEST(IdentityTest, SystemVolumeSerialOnlyFromAFixedRoot) {
    // "/" sorts before every other mount point, so a fixed "/" is always the first fixed drive:
    // the case of a system drive that is fixed but not first cannot arise.
    struct Case {
        const char* name;
        std::function<void(SystemTree&)> build;
        uint32_t serial;
    } cases[] = {
        {"ext4 root with a known UUID",
         [](SystemTree& t) {
             t.AddDisk("sda", 8, 0);
             t.AddPartition("sda", "sda1", 8, 1);
             t.AddMount(8, 1, "/", "ext4", "/dev/sda1");
             t.AddUdevRecord(8, 1, "3f2a9c1e-7b4d-4e2a-9c1e-0123456789ab", "ext4");
         },
         0x3f2a9c1eu},
        {"vfat root",
         [](SystemTree& t) {
             t.AddDisk("sda", 8, 0);
             t.AddPartition("sda", "sda1", 8, 1);
             t.AddMount(8, 1, "/", "vfat", "/dev/sda1");
             t.AddUdevRecord(8, 1, "1A2B-3C4D", "vfat");
         },
         0x1A2B3C4Du},
        {"overlay root, fixed /home",
         [](SystemTree& t) {
             t.AddDisk("sda", 8, 0);
             t.AddMount(0, 50, "/", "overlay", "overlay");
             t.AddMount(8, 0, "/home", "ext4", "/dev/sda");
             t.AddUdevRecord(8, 0, "3f2a9c1e-7b4d-4e2a-9c1e-0123456789ab", "ext4");
         },
         0u},
        {"root on a removable disk",
         [](SystemTree& t) {
             t.AddDisk("sdb", 8, 16, /*removable=*/true);
             t.AddPartition("sdb", "sdb1", 8, 17);
             t.AddMount(8, 17, "/", "ext4", "/dev/sdb1");
             t.AddUdevRecord(8, 17, "3f2a9c1e-7b4d-4e2a-9c1e-0123456789ab", "ext4");
         },
         0u},
        {"fixed root without any identifier",
         [](SystemTree& t) {
             t.AddDisk("sda", 8, 0);
             t.AddMount(8, 0, "/", "ext4", "/dev/does-not-exist");
         },
         0u},
    };
    for (const Case& c : cases) {
        SystemTree tree;
        c.build(tree);
        EXPECT_EQ(pcinfo::GetSystemVolumeSerial(tree.roots()), c.serial) << c.name;
    }
}

TEST(IdentityTest, SerialTexts) {
    struct Case {
        uint32_t serial;
        const char* hex;
        const char* decimal;
    } cases[] = {{0, "0", "0"}, {0xABC, "ABC", "2748"}, {0xFFFFFFFFu, "FFFFFFFF", "4294967295"}};
    for (const Case& c : cases) {
        EXPECT_EQ(pcinfo::SerialHex(c.serial), c.hex);
        EXPECT_EQ(pcinfo::SerialDecimal(c.serial), c.decimal);
    }
}

TEST(IdentityTest, HardwareIdIsTheMostSpecificCompleteVariant) {
    // The first machine is the example of the hardware ID scheme's documentation (an ASUS P8H77-V
    // board), whose HardwareID-0 the Windows SDK's ComputerHardwareIds tool publishes. Every
    // value was printed by fwupd 2.0.20's "fwupdtool hwids fields.ini" for the fields below,
    // written as "[HwIds]" lines (Manufacturer=, Family=, ProductName=, ProductSku=, BiosVendor=,
    // BiosVersion=, BaseboardManufacturer=, BaseboardProduct=; bios_release "10.11" as
    // BiosMajorRelease=0a and BiosMinorRelease=0b, an unreadable release left out).
    const std::map<std::string, std::string>& asus = pcoracle::kDocumentedMachineDmi;
    const std::map<std::string, std::string> noFamily = {
        {"sys_vendor", "Quendle Labs"}, {"product_name", "QL-7 Desktop"},
        {"product_sku", "QL7-0001"},    {"bios_vendor", "Quendle BIOS Works"},
        {"bios_version", "2.17.0"},     {"bios_release", "10.11"}};
    const std::map<std::string, std::string> boardOnly = {{"sys_vendor", "Quendle Labs"},
                                                          {"product_name", "QL-7 Desktop"},
                                                          {"board_vendor", "Quendle Boards"},
                                                          {"board_name", "QB-100"}};
    std::map<std::string, std::string> badRelease = noFamily;
    badRelease["bios_release"] = "10.11.12";
    struct Case {
        const char* name;
        std::map<std::string, std::string> dmi;
        const char* guid;
    } cases[] = {
        {"all fields (HardwareID-0)", asus, pcoracle::kDocumentedMachineHardwareId},
        {"no family (HardwareID-2)", noFamily, "{228fe789-6175-5b39-848b-d0195faf3f22}"},
        {"no BIOS release (HardwareID-7)", badRelease, "{b66deb3b-467f-532d-909e-dca657b4a90c}"},
        {"board only (HardwareID-8)", boardOnly, "{89987eaa-1a61-5881-958c-c7700572bc3e}"},
        {"manufacturer only (HardwareID-14)",
         {{"sys_vendor", "Quendle Labs"}},
         "{661383c0-e00e-5fb9-b8a5-bf58727defc6}"},
        {"no DMI", {}, ""},
        {"no manufacturer", {{"product_name", "QL-7 Desktop"}}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pcinfo::ComputeHardwareId(c.dmi), c.guid) << c.name;
}

TEST(IdentityTest, ComputerHardwareIdFromTheDmiFolder) {
    SystemTree tree;
    EXPECT_EQ(pcinfo::GetComputerHardwareId(tree.roots()), "");

    tree.Write("sys/class/dmi/id/sys_vendor", "Quendle Labs\n");
    tree.Write("sys/class/dmi/id/product_name", "QL-7 Desktop\n");
    tree.Write("sys/class/dmi/id/board_vendor", "Quendle Boards\n");
    tree.Write("sys/class/dmi/id/board_name", "QB-100\n");
    tree.Write("sys/class/dmi/id/product_family", "");     // empty counts as absent
    tree.Write("sys/class/dmi/id/product_sku", "\n  \n");  // so does a blank one
    EXPECT_EQ(pcinfo::GetComputerHardwareId(tree.roots()), "89987eaa1a615881958cc7700572bc3e");

    // A huge or binary field is cut, and the result is still one hardware ID.
    tree.Write("sys/class/dmi/id/sys_vendor", std::string(10 << 20, 'Q'));
    tree.Write("sys/class/dmi/id/board_name", std::string("\x01\xff\xfe\0QB", 6));
    const std::string comKey = pcinfo::GetComputerHardwareId(tree.roots());
    EXPECT_TRUE(std::regex_match(comKey, std::regex("[0-9a-f]{32}"))) << comKey;
    const auto fields = platform::ReadHardwareIdFields(tree.roots(), pcinfo::kPieceLimit);
    EXPECT_EQ(fields.at("sys_vendor").size(), pcinfo::kPieceLimit);
}

TEST(IdentityTest, DigestPiecesAreCutAt259Bytes) {
    pcinfo::Sha256 sha;
    const std::string longKey(1000, 'k');
    EXPECT_EQ(pcinfo::PieceHash(longKey, "123"), sha.HashHex(std::string(259, 'k') + "123"));
    EXPECT_EQ(pcinfo::PieceHash("", "0"), sha.HashHex("0"));
}

// That it stays the same across runs is tested by the registration runs, one process each.
TEST(IdentityTest, MacAddressIsTwelveLowerCaseHexDigits) {
    const std::string mac = pcinfo::GetMacAddress();
    EXPECT_TRUE(std::regex_match(mac, std::regex("[0-9a-f]{12}"))) << mac;
}
