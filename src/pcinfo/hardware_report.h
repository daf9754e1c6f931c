#pragma once
// The hardware report: a short description of the PC posted as one form body.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_roots.h"

namespace pcinfo {

// Each report value is cut to this many bytes, so that a runaway source file cannot make the
// body large.
constexpr size_t kReportValueLimit = 1024;
// The hashed text ("Push-HwInfo#" + encStr) is held in 2600 bytes on the other platform;
// longer texts are refused.
constexpr size_t kReportHashInputLimit = 2599;

extern const char kReportHashPrefix[];  // "Push-HwInfo#"

// Upper-case MD5 hex of the text's bytes.
std::string MakeSpecHash(const std::string& text);

// "%s %s " of product and width, then "(version, Build build)" when the version is known. A
// build number above 22000 turns every "10" of the product name into "11".
std::string FormatOsName(const std::string& productName, bool wide,
                         const std::optional<std::string>& currentVersion,
                         const std::string& currentBuild);
std::string FormatRamSize(uint64_t totalBytes);
// "XX" numbers of a DirectX version text such as "4.09.00.0904" and the Windows code (10 for
// Windows 10/11, 8/7/6 for 8.x/7/Vista, 0 else) to the report's DirectX text.
std::string DirectXVersionText(const std::string& versionText, int windowsCode);
int WindowsVersionCode(unsigned major, unsigned minor);

std::string GetOsName(const platform::SystemRoots& roots = {});
std::string GetCpuName(const platform::SystemRoots& roots = {});
std::string GetVgaName(const platform::SystemRoots& roots = {});
std::string GetRamSize();
std::string GetHddSummary(const platform::SystemRoots& roots = {});
std::string GetDirectXVersion();
// One "ROOT|free MiB" entry per fixed drive, the root upper-cased.
void ListFixedDrives(std::vector<std::string>& drives, const platform::SystemRoots& roots = {});
// Fixed drives whose disk takes discard requests.
int CountTrimDrives(const platform::SystemRoots& roots = {});

struct ReportValues {
    std::string hs, os, cpu, vga, ram, hdd;
    int ssd = 0;
    std::string directx;
};
// "hs=..&os=..&cpu=..&vga=..&ram=..&hdd=..&ssd=..&directx=..", values unescaped.
std::string BuildReportBody(const ReportValues& values);
ReportValues CollectReportValues(const std::string& encStr,
                                 const platform::SystemRoots& roots = {});

// Host and path of the report: the live host for a mode of "live" or "real" in any letter case,
// else the development host.
std::string ReportHostPath(const std::string& mode, const std::string& encStr);

}  // namespace pcinfo
