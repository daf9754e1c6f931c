#include "net/http.h"
#include "platform/file.h"
#include "platform/process.h"

bool EnsureDirectoryPath(const std::string& filePath) {
    // The last component is the file.
    return platform::CreateFolders(platform::ParentFolder(filePath)) == 0;
}

void TerminateProcessByImageName(const std::string& filePath) {
    const size_t slash = filePath.rfind('/');
    platform::EndProcessByFileName(slash == std::string::npos ? filePath
                                                              : filePath.substr(slash + 1));
}
