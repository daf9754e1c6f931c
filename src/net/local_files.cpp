#include "net/http.h"
#include "platform/file.h"
#include "platform/process.h"

bool EnsureDirectoryPath(const std::string& filePath) {
    // The last component is the file.
    return platform::CreateFolders(platform::ParentFolder(filePath)) == 0;
}

void TerminateProcessByImageName(const std::string& filePath) {
    // By the file itself, never by its name: another program of the same name is not ours to end.
    platform::EndProgramsRunningFile(filePath);
}
