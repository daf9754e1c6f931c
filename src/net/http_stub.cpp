// Placeholder until the transport lands: every exchange fails as if nothing answered.
#include "net/http.h"

namespace {
// Same number as kErrorWinHttpCannotConnect, so callers see the code an unreachable server
// produces.
constexpr HttpResult kCannotConnect = 12029;
}

HttpResult QueryRemoteFileSize(uint64_t& size, int, const std::string&, const std::string&) {
    // size is zeroed before failing, as size_query.cpp also does first.
    size = 0;
    return kCannotConnect;
}
HttpResult DownloadFile(int, const std::string&, const std::string&, const std::string&, uint64_t) {
    return kCannotConnect;
}
HttpResult HttpGetText(std::string&, int, const std::string&, const std::string&) {
    return kCannotConnect;
}
HttpResult HttpPostForm(int, std::string&, const std::string&, const std::string&,
                        const std::string&) {
    return kCannotConnect;
}
HttpResult PostActionLog(int, const std::string&, std::string&) {
    return kCannotConnect;
}
std::string UrlEncodeUtf8(const std::string& text) {
    // No byte is encoded; text comes back unchanged.
    return text;
}
bool EnsureDirectoryPath(const std::string&) {
    // Creates nothing and reports failure for every path.
    return false;
}
void TerminateProcessByImageName(const std::string&) {}
