#pragma once
// The PC's identity values for the security center and the digests over them. Every value must
// come out the same on one PC across runs, reboots and users: the security center matches a
// verification only against what the PC sent when it registered.
#include <cstdint>
#include <map>
#include <string>

#include "platform/system_roots.h"

namespace pcinfo {

// Digest pieces live in 260-byte buffers on the other platform; longer ones are cut to this.
constexpr size_t kPieceLimit = 259;

// 12 lower-case hex digits: the node of a time-based UUID.
std::string GetMacAddress();
// The serial of the system's drive when it is the first fixed drive ("/" on POSIX); else 0.
uint32_t GetSystemVolumeSerial(const platform::SystemRoots& roots = {});
// The hardware ID without braces and dashes: the one the system keeps (its letter case kept),
// else the CHID computed from SMBIOS, lower case; empty without either.
std::string GetComputerHardwareId(const platform::SystemRoots& roots = {});

// The most specific hardware ID whose fields are all present, as "{xxxxxxxx-...}" in lower
// case; empty when not even the manufacturer is known. `dmi` holds the fields by their sysfs
// file names.
std::string ComputeHardwareId(const std::map<std::string, std::string>& dmi);

// "%X" and "%u" of a serial.
std::string SerialHex(uint32_t serial);
std::string SerialDecimal(uint32_t serial);

// SHA-256 hex of the first piece followed by the second, each cut to kPieceLimit bytes.
std::string PieceHash(const std::string& first, const std::string& second);

// Fills `mac` and `serialHex`; returns the digest (macHash), which it also stores in `digest`.
std::string BuildPcIdentity(std::string& digest, std::string& mac, std::string& serialHex,
                            const platform::SystemRoots& roots = {});

}  // namespace pcinfo
