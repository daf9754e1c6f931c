#pragma once
// The PC commands: registration and verification with the security center, and the hardware
// report.
#include <string>

// `registerPc` 1 registers this PC, 0 verifies it. 1 when the security center accepted, else 0
// (after a message to the user).
int PcRegistration(const std::string& mode, const std::string& encStr, int registerPc);
int PcRegistrationV2(const std::string& mode, const std::string& encStr, int registerPc);

// 0 for an empty `encStr` (nothing read or sent), 1 once the report was posted, whatever the
// outcome; kPcReportRefused for an `encStr` too long to hash, with nothing sent.
constexpr int kPcReportRefused = -1;
int SendPcSpec(const std::string& mode, std::string encStr);
