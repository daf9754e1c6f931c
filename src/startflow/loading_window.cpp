// The loading window some games show while their files are downloaded.
#include "integrity/code_signature.h"
#include "net/http.h"
#include "platform/execute_program.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "startflow/starter_config.h"

namespace {
constexpr const char* kProgramName = "ZPLoading.exe";
constexpr const char* kServerName = "ZPLoading.ex_";
// The loading window is trusted by its fixed signer, not by the game's configured names.
constexpr const char* kSigner = "Brisvale Games Corp.";
}  // namespace

void RunLoadingWindow(const std::string& cdnBase, const std::string& argument) {
    const std::string path = platform::JoinPath(platform::ModuleFolder(), kProgramName);
    if (!platform::PathExists(path)) {
        if (DownloadFile(0, cdnBase, kServerName, path, 0) != 0)
            return;
        platform::AddExecutePermission(path);
    }
    // A program that fails the test is neither started nor replaced.
    if (CheckCodeSignature(path, kSigner) != 0)
        return;
    ExecuteProgram(path, argument);
}
