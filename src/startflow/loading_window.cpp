// The loading window some games show while their files are downloaded.
#include "integrity/code_signature.h"
#include "net/http.h"
#include "platform/execute_program.h"
#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "startflow/starter_config.h"

namespace {
constexpr const char* kProgramName = "ZPLoading.exe";
constexpr const char* kServerName = "ZPLoading.ex_";
// The loading window is trusted by its fixed signer, not by the game's configured names.
constexpr const char* kSigner = "Brisvale Games Corp.";
}  // namespace

void RunLoadingWindow(const std::string& cdnBase, const std::string& argument) {
    platform::Folder folder;
    if (folder.Open(platform::ModuleFolder()) != 0)
        return;
    platform::OpenedFile program;
    if (!folder.Contains(kProgramName)) {
        if (DownloadFileBeneath(0, cdnBase, kServerName, folder, kProgramName, 0, &program) != 0)
            return;
        program.AddExecutePermission();
    } else if (program.OpenBeneath(folder, kProgramName) != 0) {
        return;
    }
    // A program that fails the test is neither started nor replaced.
    if (CheckCodeSignature(program, kSigner) != 0)
        return;
    ExecuteOpenedProgram(program, argument);
}
