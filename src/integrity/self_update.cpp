#include "integrity/self_update.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "integrity/code_signature.h"
#include "integrity/elf_program.h"
#include "integrity/pe_image.h"
#include "integrity/version_info.h"
#include "net/http.h"
#include "platform/deployment.h"
#include "platform/execute_program.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/mapped_file.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace {

constexpr const char* kVersionFile = "QuendleGameStarter_v2.version";
constexpr const char* kProgramFile = "QuendleGameStarter_v2.ex_";
// The publisher whose signature every starter carries; the loading window asks for the same.
constexpr const char* kPublisher = "Brisvale Games Corp.";
constexpr uint32_t kStepPauseMs = 100;

constexpr const char* kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quendle게임 스타터_is1";
constexpr const char* kDisplayIcon = "DisplayIcon";
// The value is read into a buffer of 5200 bytes of UTF-16: longer values cannot be read.
constexpr size_t kIconValueUnits = 2600;

// The program the entry's icon should name: on Windows the running program, wherever the
// installer put it, so that the entry shows the starter's own icon. Elsewhere the entry is only a
// value in the registry store, kept at a fixed path under the default profile. "" when the
// running program's path cannot be read.
std::string WantedIconPath() {
#ifdef _WIN32
    return platform::ModuleFilePath();
#else
    return "C:\\Users\\Default\\AppData\\Roaming\\QuendleGames\\QuendleGameStarter.exe";
#endif
}

// The test build can hold the swap between two of its steps so that a test can kill it there,
// or act there and let it go on by making the file QUENDLE_TEST_SELF_UPDATE_RESUME names.
// Release builds have no such pause.
#ifdef QUENDLE_TEST_HOOKS
void TestPauseAfterStep(int step) {
    const char* wanted = std::getenv("QUENDLE_TEST_SELF_UPDATE_PAUSE_AFTER_STEP");
    if (wanted == nullptr || std::atoi(wanted) != step)
        return;
    std::printf("self-update paused after step %d\n", step);
    std::fflush(stdout);
    const char* resume = std::getenv("QUENDLE_TEST_SELF_UPDATE_RESUME");
    if (resume != nullptr)
        platform::WaitForPath(resume, 60000);
    else
        platform::Sleep(60000);
}
#else
void TestPauseAfterStep(int) {}
#endif

// The number a field starts with: white space, an optional sign and the leading digits;
// no digits give 0 and values beyond 32 bits are clamped.
int32_t LeadingNumber(std::string_view field) {
    const std::string text = platform::TrimLeft(field);
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{INT32_MAX} + 1)
            value = int64_t{INT32_MAX} + 1;
    }
    if (negative)
        return static_cast<int32_t>(-value);
    return static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

// Hands out the "."-separated fields of a text in order, skipping empty ones; "" once none is
// left.
class Fields {
public:
    explicit Fields(std::string_view text) : rest_(text) {}
    std::string_view Next() {
        while (!rest_.empty()) {
            size_t dot = rest_.find('.');
            std::string_view field = rest_.substr(0, dot);
            rest_ = dot == std::string_view::npos ? std::string_view() : rest_.substr(dot + 1);
            if (!field.empty())
                return field;
        }
        return {};
    }

private:
    std::string_view rest_;
};

// What a program file must share with another to run on the same machine: the ELF machine of
// an ELF program, or the machine of a Windows program (never a DLL).
struct ProgramMachine {
    std::optional<integrity::ElfMachine> elf;
    std::optional<uint16_t> pe;
    bool operator==(const ProgramMachine&) const = default;
};

std::optional<ProgramMachine> ProgramMachineOf(const platform::OpenedFile& program) {
    platform::MappedFile file;
    if (file.Open(program) != 0)
        return std::nullopt;
    ProgramMachine machine{integrity::ElfProgramMachine(file.bytes()),
                           integrity::PeProgramMachine(file.bytes())};
    if (!machine.elf && !machine.pe)
        return std::nullopt;
    return machine;
}

// A program this machine runs: a program of the same format and machine as the running one.
bool IsProgramForThisMachine(const platform::OpenedFile& candidate,
                             const platform::OpenedFile& running) {
    auto wanted = ProgramMachineOf(running);
    auto found = ProgramMachineOf(candidate);
    return wanted && found && *wanted == *found;
}

bool SameVersionValue(const platform::OpenedFile& a, const platform::OpenedFile& b,
                      const char* name) {
    const std::string value = GetFileVersionString(a, name);
    return !value.empty() && value == GetFileVersionString(b, name);
}

// The download is a build of this starter, of the published version: it names the same product
// and internal name as the running program, and its own version is the published text, newer
// than the running one. Anything else (another program of the publisher, an older build served
// under a newer text) would be installed again and again, or roll the starter back.
bool IsPublishedStarter(const platform::OpenedFile& download, const platform::OpenedFile& running,
                        const std::string& published, const std::string& current) {
    if (!SameVersionValue(download, running, "ProductName") ||
        !SameVersionValue(download, running, "InternalName"))
        return false;
    const std::string own =
        platform::Trim(NormaliseVersion(GetFileVersionString(download, "ProductVersion")));
    return own == platform::Trim(published) && IsNewerVersion(own, current);
}

// The download may be put in place: a starter of the published version for this machine,
// signed by the publisher under one of the deployment's roots. Every test reads the file held
// open, which is the one put in place and started.
bool MayInstall(const platform::OpenedFile& download, const platform::OpenedFile& running,
                const std::string& published, const std::string& current) {
    return IsProgramForThisMachine(download, running) &&
           IsPublishedStarter(download, running, published, current) &&
           CheckCodeSignature(download, kPublisher) == 0;
}

// The names of an update's files in the running program's folder.
struct Leaves {
    std::string running;
    std::string oldCopy;
    std::string newDownload;
};

std::string LeafOf(const std::string& path, const std::string& folder) {
    size_t start = folder.size();
    while (start < path.size() && (path[start] == '/' || path[start] == '\\'))
        ++start;
    return path.substr(start);
}

Leaves LeavesOf(const SelfUpdatePaths& paths) {
    return {LeafOf(paths.running, paths.folder), LeafOf(paths.oldCopy, paths.folder),
            LeafOf(paths.newDownload, paths.folder)};
}

// Puts the checked download at the running program's name, keeping the running program under
// the old-copy name. Where the running program can take a second name, its name never stands
// empty; Windows lets no file take a running program's name, so there it is renamed away first.
// The download moves through its open handle: only the file checked can take the name.
// False when the swap did not happen; the running program is then back at its name.
bool Swap(const platform::Folder& folder, const Leaves& names, platform::OpenedFile& download) {
    platform::Sleep(kStepPauseMs);
    platform::LinkOutcome linked = folder.Link(names.running, names.oldCopy);
    if (linked == platform::LinkOutcome::kFailed)
        return false;
    const bool replace = linked == platform::LinkOutcome::kLinked;
    if (!replace) {
        // From this rename to the next no file stands at the program's name, and a crash there
        // leaves nothing for the link to start: the pause that parts the two renames comes
        // first, so that the name stands empty only while the two renames take.
        platform::Sleep(kStepPauseMs);
        if (folder.RenameNoReplace(names.running, names.oldCopy) != 0)
            return false;
    }
    TestPauseAfterStep(7);

    if (replace)
        platform::Sleep(kStepPauseMs);
    if (download.RenameTo(folder, names.newDownload, names.running, replace) != 0) {
        platform::Sleep(kStepPauseMs);
        if (replace)
            folder.RemoveFile(names.oldCopy);
        else
            folder.RenameNoReplace(names.oldCopy, names.running);
        return false;
    }
    folder.Sync();
    TestPauseAfterStep(8);
    return true;
}

}  // namespace

bool HasThreeDots(const std::string& text) {
    size_t dots = 0;
    for (char c : text)
        dots += c == '.' ? 1 : 0;
    return dots == 3;
}

std::string NormaliseVersion(const std::string& text) {
    return platform::RemoveAll(platform::ReplaceAll(text, ",", "."), ' ');
}

bool IsNewerVersion(const std::string& candidate, const std::string& current) {
    const std::string a = platform::Trim(candidate);
    const std::string b = platform::Trim(current);
    if (!HasThreeDots(a) && !HasThreeDots(b))
        return false;
    Fields candidateFields(a);
    Fields currentFields(b);
    for (int i = 0; i < 4; ++i) {
        const int32_t x = LeadingNumber(candidateFields.Next());
        const int32_t y = LeadingNumber(currentFields.Next());
        if (x != y)
            return x > y;
    }
    return false;
}

SelfUpdatePaths SelfUpdatePathsFor(const std::string& runningPath) {
    SelfUpdatePaths paths;
    paths.running = runningPath;
    // The system's own separators: a Windows path's folder ends at its last backslash.
    paths.folder = platform::ParentFolder(runningPath);
    const std::string base =
        platform::ReplaceAll(runningPath.substr(paths.folder.size()), ".exe", "");
    paths.oldCopy = paths.folder + base + ".e__";
    paths.newDownload = paths.folder + base + ".ex_";
    return paths;
}

int SelfUpdate(const std::string& cdnBase, const std::vector<std::string>& arguments,
               const std::string& commandLine) {
    if (!platform::CurrentDeployment().selfUpdate)
        return 0;
    const std::string running = platform::ModuleFilePath();
    platform::OpenedFile runningFile;
    if (running.empty() || runningFile.Open(running) != 0)
        return 0;
    const std::string current =
        NormaliseVersion(GetFileVersionString(runningFile, "ProductVersion"));
    const SelfUpdatePaths paths = SelfUpdatePathsFor(running);
    const Leaves names = LeavesOf(paths);
    // Every name below is one of this folder's own, as it was when opened.
    platform::Folder folder;
    if (folder.Open(paths.folder) != 0)
        return 0;

    folder.RemoveFile(names.oldCopy);
    platform::Sleep(kStepPauseMs);
    // A folder this run may not change (an install that a package manager or an administrator
    // owns) gets no download at all. Nor does a deployment without code-signing roots: the
    // publisher's name alone proves nothing, so no download could ever be installed.
    if (!folder.IsWritable() || platform::CurrentDeployment().codeSigningRoots.empty())
        return 0;

    std::string fetched;
    if (HttpGetText(fetched, 1, cdnBase, kVersionFile) != 0)
        return 0;
    const std::string published = NormaliseVersion(fetched);
    if (!IsNewerVersion(published, current))
        return 0;

    // Whatever lies under the download's name is not ours to write through.
    folder.RemoveFile(names.newDownload);
    platform::OpenedFile download;
    if (DownloadFileBeneath(0, cdnBase, kProgramFile, folder, names.newDownload, 0, &download) !=
        0) {
        folder.RemoveFile(names.newDownload);  // a part of a program is of no use later
        return 0;
    }
    if (!MayInstall(download, runningFile, published, current)) {
        download = platform::OpenedFile();
        folder.RemoveFile(names.newDownload);
        return 0;
    }
    // Windows moves the running program aside next, which an open of it without delete sharing
    // would forbid.
    runningFile = platform::OpenedFile();
    // Ready to start and on the disk before it takes the running program's place, so that a
    // crash or power cut after the swap still leaves a working starter.
    download.AddExecutePermission();
    download.Sync();
    TestPauseAfterStep(6);

    if (!Swap(folder, names, download))
        return 0;
    platform::Sleep(kStepPauseMs);
    return ExecuteOpenedProgramWithOwnCommandLine(download, arguments, commandLine);
}

void RepairUninstallIcon() {
    // The uninstall entry lives in the native view of a 64-bit Windows.
    const auto root = platform::RegistryRoot::kLocalMachine;
    const auto nativeView = platform::RegistryView::k64Bit;
    std::optional<std::string> icon =
        platform::RegistryQueryString(root, kUninstallKey, kDisplayIcon, nativeView);
    if (!icon || platform::Utf16Length(*icon) >= kIconValueUnits)
        return;
    // The value is read as a C string: it ends at its first NUL.
    const std::string shown = icon->substr(0, icon->find('\0'));
    const std::string wanted = WantedIconPath();
    if (wanted.empty() || platform::EqualsNoCase(shown, wanted))
        return;
    if (!platform::RegistryMayWrite(root, nativeView))
        return;
    platform::RegistrySetString(root, kUninstallKey, kDisplayIcon, wanted, nativeView);
}
