// Placeholder until the reader lands: nothing has a version.
#include "integrity/version_info.h"

std::string GetFileVersionString(const std::string&, const std::string&) {
    return "";
}
