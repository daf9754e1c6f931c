#pragma once
// The PC commands: registration and verification with the security center, and the hardware
// report.
#include <string>

// `registerPc` 1 registers this PC, 0 verifies it.
int PcRegistration(const std::string& mode, const std::string& encStr, int registerPc);
int PcRegistrationV2(const std::string& mode, const std::string& encStr, int registerPc);
int SendPcSpec(const std::string& mode, std::string encStr);
