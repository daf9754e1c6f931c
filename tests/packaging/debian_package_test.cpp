#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "packaging/packaging_support.h"

using packaging::Command;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

const std::string kBuild = QUENDLE_BUILD_DIR;
const std::string kPackageScript = std::string(QUENDLE_SOURCE_DIR) + "/scripts/package";

std::string LastLine(const std::string& text) {
    std::string line, last;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty())
            last = line;
    }
    return last;
}

// An empty dpkg database under `root`, for installing without touching the machine's own.
void MakeDpkgRoot(const std::string& root) {
    namespace fs = std::filesystem;
    for (const char* dir : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers",
                            "var/log", "usr/share/applications"})
        fs::create_directories(root + "/" + dir);
    testsupport::WriteFile(root + "/var/lib/dpkg/status", "");
    testsupport::WriteFile(root + "/var/lib/dpkg/available", "");
}

// Every entry of the package belongs to root, folders are 0755 and files 0644, the program
// 0755: no other user may change what dpkg installs.
void ExpectFixedModes(const std::string& listing) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        fields >> mode >> owner >> size >> date >> time >> path;
        const char* expected = path.back() == '/'                       ? "drwxr-xr-x"
                               : path == "./usr/bin/quendlegamestarter" ? "-rwxr-xr-x"
                                                                        : "-rw-r--r--";
        EXPECT_EQ(mode, expected) << line;
        EXPECT_EQ(owner, "root/root") << line;
    }
}

}  // namespace

// The package is built once, by a builder whose umask lets everyone write; what it holds, the
// modes of its entries, what lintian and hardening-check say of it, and an install and purge in
// a throwaway dpkg root (maintainer scripts run outside a chroot, with DPKG_ROOT) are checked.
TEST(DebianPackageTest, BuildsLintsInstallsAndPurges) {
    TempDir out;
    auto made = Command({"sh", "-c", "umask 000 && exec \"$0\" \"$@\"", kPackageScript,
                         "--no-build", kBuild, out.path()});
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    const std::string deb = LastLine(made.out);
    ASSERT_TRUE(FileExists(deb)) << made.out;
    EXPECT_EQ(deb.rfind(out.path() + "/quendlegamestarter_1.1.11.0_", 0), 0u) << deb;

    auto listing = Command({"dpkg-deb", "-c", deb});
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    ExpectFixedModes(listing.out);
    for (const char* path : {
             "./usr/bin/quendlegamestarter",
             "./usr/share/applications/quendlegamestarter.desktop",
             "./usr/share/icons/hicolor/scalable/apps/quendlegamestarter.svg",
             "./usr/share/doc/quendlegamestarter/deployment.example.json",
             "./usr/share/doc/quendlegamestarter/copyright",
             "./usr/share/man/man1/quendlegamestarter.1.gz",
             "./usr/share/doc/quendlegamestarter/changelog.gz",
             "./etc/quendlegamestarter/deployment.json",
         }) {
        EXPECT_NE(listing.out.find(std::string(" ") + path + "\n"), std::string::npos)
            << path << "\n"
            << listing.out;
    }

    struct Field {
        const char* name;
        const char* contains;
    } fields[] = {
        {"Package", "quendlegamestarter"},
        {"Version", "1.1.11.0"},
        {"Depends", "libcurl4"},  // found by shlibdeps, not written by hand
        {"Depends", "libssl3"},
        {"Depends", "libc6"},
        {"Recommends", "zenity"},
        {"Recommends", "fonts-noto-cjk | fonts-nanum"},
    };
    for (const auto& f : fields) {
        auto value = Command({"dpkg-deb", "-f", deb, f.name});
        EXPECT_NE(value.out.find(f.contains), std::string::npos) << f.name << ": " << value.out;
    }

    // No errors, and none of the warnings a careful package avoids.
    auto lint = Command({"lintian", "--no-tag-display-limit", deb});
    std::istringstream lines(lint.out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
        EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
    }

    TempDir root;
    MakeDpkgRoot(root.path());
    const std::vector<std::string> dpkg = {"dpkg",
                                           "--root=" + root.path(),
                                           "--force-script-chrootless",
                                           "--force-not-root",
                                           "--force-depends",
                                           "--log=/dev/null"};
    auto withAction = [&](std::vector<std::string> action) {
        std::vector<std::string> argv = dpkg;
        argv.insert(argv.end(), action.begin(), action.end());
        return Command(argv);
    };
    auto installed = withAction({"--install", deb});
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    EXPECT_TRUE(FileExists(root / "usr/bin/quendlegamestarter"));

#ifndef QUENDLE_SANITIZE  // AddressSanitizer takes the fortified functions' place; never shipped
    // The program as the package ships it has every hardening Debian builds with.
    auto hardening = Command({"hardening-check", root / "usr/bin/quendlegamestarter"});
    EXPECT_EQ(hardening.exitCode, 0) << hardening.out << hardening.err;
    EXPECT_EQ(hardening.out.find(": no"), std::string::npos) << hardening.out;
#endif
    std::string system = ReadFile(root / "etc/quendlegamestarter/deployment.json");
    EXPECT_NE(system.find("\"selfUpdate\": false"), std::string::npos);
    EXPECT_EQ(ReadFile(root / "var/lib/dpkg/info/quendlegamestarter.conffiles"),
              "/etc/quendlegamestarter/deployment.json\n");
    // postinst refreshed the desktop database of that root.
    EXPECT_NE(ReadFile(root / "usr/share/applications/mimeinfo.cache")
                  .find("x-scheme-handler/quendlegamestarter=quendlegamestarter.desktop"),
              std::string::npos);
    // The stripped program still runs: no launch URL, exit status 1.
    auto run = Command({root / "usr/bin/quendlegamestarter"},
                       {{"XDG_RUNTIME_DIR", root.path()}, {"DISPLAY", std::nullopt}});
    EXPECT_EQ(run.exitCode, 1) << run.err;

    auto purged = withAction({"--purge", "quendlegamestarter"});
    ASSERT_EQ(purged.exitCode, 0) << purged.out << purged.err;
    EXPECT_FALSE(FileExists(root / "usr/bin/quendlegamestarter"));
    EXPECT_FALSE(FileExists(root / "etc/quendlegamestarter"));
    EXPECT_FALSE(FileExists(root / "usr/share/applications/quendlegamestarter.desktop"));
    // postrm took the handler out of the cache again.
    EXPECT_EQ(ReadFile(root / "usr/share/applications/mimeinfo.cache").find("quendlegamestarter"),
              std::string::npos);
}
