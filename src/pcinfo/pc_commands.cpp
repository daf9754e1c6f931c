#include "pcinfo/pc_commands.h"

// The PC commands are not built yet; each is an entry point that does nothing.
int PcRegistration(const std::string& /*mode*/, const std::string& /*encStr*/, int /*registerPc*/) {
    return 0;
}
int PcRegistrationV2(const std::string& /*mode*/, const std::string& /*encStr*/,
                     int /*registerPc*/) {
    return 0;
}
int SendPcSpec(const std::string& /*mode*/, std::string /*encStr*/) {
    return 0;
}
