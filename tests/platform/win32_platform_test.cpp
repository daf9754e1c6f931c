// The Windows side of the platform layer against the system itself: the registry, the named
// mutex, renames, the temporary folder, processes and the error numbers the system gives.
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/command_line.h"
#include "platform/deployment.h"
#include "platform/execute_program.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/fixed_drives.h"
#include "platform/instance_lock.h"
#include "platform/mapped_file.h"
#include "platform/process.h"
#include "platform/progress_window.h"
#include "platform/registry.h"
#include "platform/system_certificates.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "platform/win32/wide.h"
#include "platform/win32_error.h"

namespace fs = std::filesystem;
using platform::win32::Narrow;
using platform::win32::Wide;

namespace {

// Set in a child copy of this program: the test it runs plays a helper's part.
constexpr char kChildRole[] = "QUENDLE_TEST_CHILD_ROLE";
constexpr char kChildArgument[] = "QUENDLE_TEST_CHILD_ARGUMENT";

// A fresh folder with a Korean name in the temporary folder, removed with its content.
class KoreanFolder {
public:
    KoreanFolder() {
        path_ = fs::path(Wide(platform::TempFolder())) /
                (L"\uc2dc\ud5d8-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++count_));
        fs::create_directories(path_);
    }
    ~KoreanFolder() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    // UTF-8 path of a name inside.
    std::string operator/(const std::string& name) const {
        return Narrow((path_ / Wide(name)).wstring());
    }
    std::string path() const { return Narrow(path_.wstring()); }

private:
    fs::path path_;
    static inline int count_ = 0;
};

void Write(const std::string& path, const std::string& content) {
    std::ofstream(fs::path(Wide(path)), std::ios::binary) << content;
}

std::string Read(const std::string& path) {
    std::ifstream in(fs::path(Wide(path)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        Sleep(20);
    }
    return false;
}

// Starts `program` (this test program or a copy) so that it runs only the test `role`,
// with `argument` for it. The process handle is closed by the caller.
HANDLE StartChild(const std::string& program, const char* role, const std::string& argument) {
    SetEnvironmentVariableW(Wide(kChildRole).c_str(), Wide(role).c_str());
    SetEnvironmentVariableW(Wide(kChildArgument).c_str(), Wide(argument).c_str());
    std::wstring commandLine =
        L"\"" + Wide(program) +
        L"\" --gtest_also_run_disabled_tests --gtest_filter=Win32Child.DISABLED_" + Wide(role);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(Wide(kChildRole).c_str(), nullptr);
    SetEnvironmentVariableW(Wide(kChildArgument).c_str(), nullptr);
    if (!started)
        return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
}

bool IsChild(const char* role) {
    return platform::EnvironmentValue(kChildRole) == role;
}

}  // namespace

// The helpers' parts, run only in child processes (disabled in a plain run).

TEST(Win32Child, DISABLED_HoldMutex) {
    if (!IsChild("HoldMutex"))
        GTEST_SKIP() << "runs in a child process only";
    platform::InstanceLock lock;
    ASSERT_EQ(lock.Acquire(platform::EnvironmentValue(kChildArgument)),
              platform::InstanceLock::Outcome::kAcquired);
    Sleep(INFINITE);
}

TEST(Win32Child, DISABLED_Wait) {
    if (!IsChild("Wait"))
        GTEST_SKIP() << "runs in a child process only";
    Sleep(INFINITE);
}

TEST(Win32Child, DISABLED_RecordCommandLine) {
    if (!IsChild("RecordCommandLine"))
        GTEST_SKIP() << "runs in a child process only";
    Write(platform::EnvironmentValue(kChildArgument), platform::ProgramCommandLine());
}

TEST(Win32Registry, KoreanKeysAndValuesMakeTheRoundTrip) {
    const std::string key =
        "Software\\QuendleTest\\\ud55c\uae00 \ud0a4 " + std::to_string(GetCurrentProcessId());
    const std::string value = "C:\\\uac8c\uc784\\\ud3f4\ub354 \"1\"";
    using platform::RegistryRoot;
    ASSERT_EQ(platform::RegistrySetString(RegistryRoot::kCurrentUser, key,
                                          "\uc124\uce58 \uacbd\ub85c", value),
              0u);
    EXPECT_EQ(
        platform::RegistryQueryString(RegistryRoot::kCurrentUser, key, "\uc124\uce58 \uacbd\ub85c"),
        value);
    // Key paths match without regard to A-Z case; a missing value or key gives nothing.
    EXPECT_EQ(platform::RegistryQueryString(RegistryRoot::kCurrentUser, platform::AsciiUpper(key),
                                            "\uc124\uce58 \uacbd\ub85c"),
              value);
    EXPECT_EQ(platform::RegistryQueryString(RegistryRoot::kCurrentUser, key, "missing"),
              std::nullopt);
    EXPECT_EQ(platform::RegistryQueryString(RegistryRoot::kCurrentUser, key + "\\none", "x"),
              std::nullopt);
    // A value written again is replaced; an empty one is an empty text, not a missing one.
    ASSERT_EQ(platform::RegistrySetString(RegistryRoot::kCurrentUser, key,
                                          "\uc124\uce58 \uacbd\ub85c", ""),
              0u);
    EXPECT_EQ(
        platform::RegistryQueryString(RegistryRoot::kCurrentUser, key, "\uc124\uce58 \uacbd\ub85c"),
        "");

    // A number is not a string.
    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Wide(key).c_str(), 0, KEY_SET_VALUE, &opened),
              ERROR_SUCCESS);
    const DWORD number = 7;
    RegSetValueExW(opened, L"number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof number);
    // A long text comes back whole.
    const std::wstring longText(40000, L'\uac00');
    RegSetValueExW(opened, L"long", 0, REG_SZ, reinterpret_cast<const BYTE*>(longText.c_str()),
                   static_cast<DWORD>((longText.size() + 1) * sizeof(wchar_t)));
    // A value written with more bytes than its text ends at its first NUL.
    const wchar_t padded[] = L"{a1b2}\0junk";
    RegSetValueExW(opened, L"padded", 0, REG_SZ, reinterpret_cast<const BYTE*>(padded),
                   sizeof padded);
    RegCloseKey(opened);
    EXPECT_EQ(platform::RegistryQueryString(RegistryRoot::kCurrentUser, key, "padded"), "{a1b2}");
    EXPECT_EQ(platform::RegistryQueryString(RegistryRoot::kCurrentUser, key, "number"),
              std::nullopt);
    EXPECT_EQ(platform::RegistryQueryString(RegistryRoot::kCurrentUser, key, "long"),
              Narrow(longText));
    EXPECT_TRUE(platform::RegistryMayWrite(RegistryRoot::kCurrentUser));

    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\QuendleTest");
}

TEST(Win32Registry, TheViewsOfTheMachineSoftwareKeyAreApart) {
    using platform::RegistryRoot;
    using platform::RegistryView;
    const std::string key = "SOFTWARE\\QuendleTest" + std::to_string(GetCurrentProcessId());
    if (!platform::RegistryMayWrite(RegistryRoot::kLocalMachine, RegistryView::k64Bit))
        GTEST_SKIP() << "needs administrator rights";
    ASSERT_EQ(platform::RegistrySetString(RegistryRoot::kLocalMachine, key, "DisplayIcon", "64",
                                          RegistryView::k64Bit),
              0u);
    EXPECT_EQ(platform::RegistryQueryString(RegistryRoot::kLocalMachine, key, "DisplayIcon",
                                            RegistryView::k64Bit),
              "64");
    EXPECT_EQ(platform::RegistryQueryString(RegistryRoot::kLocalMachine, key, "DisplayIcon",
                                            RegistryView::k32Bit),
              std::nullopt);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), KEY_WOW64_64KEY, 0);
}

TEST(Win32InstanceLock, AMutexHeldByAnotherProcessIsHeldUntilItEnds) {
    const std::string name = "__ZP_STARTER_TEST_" + std::to_string(GetCurrentProcessId()) + "__";
    HANDLE child = StartChild(platform::ModuleFilePath(), "HoldMutex", name);
    ASSERT_NE(child, nullptr);
    // Looking without creating: the name exists once the child holds it.
    ASSERT_TRUE(WaitFor([&] {
        HANDLE held = OpenMutexW(SYNCHRONIZE, FALSE, Wide(name).c_str());
        if (held != nullptr)
            CloseHandle(held);
        return held != nullptr;
    }));
    platform::InstanceLock lock;
    EXPECT_EQ(lock.Acquire(name), platform::InstanceLock::Outcome::kAlreadyHeld);
    EXPECT_EQ(platform::GetLastError(), 183u);  // ERROR_ALREADY_EXISTS
    EXPECT_FALSE(lock.IsHeld());

    // The system drops the holder's handle when it dies.
    TerminateProcess(child, 1);
    WaitForSingleObject(child, INFINITE);
    CloseHandle(child);
    EXPECT_EQ(lock.Acquire(name), platform::InstanceLock::Outcome::kAcquired);
    EXPECT_TRUE(lock.IsHeld());
    // Within this process too the name is taken while held, and free again once released.
    platform::InstanceLock second;
    EXPECT_EQ(second.Acquire(name), platform::InstanceLock::Outcome::kAlreadyHeld);
    lock.Release();
    EXPECT_EQ(second.Acquire(name), platform::InstanceLock::Outcome::kAcquired);
}

TEST(Win32Files, RenameOverReplacesTheFileInOneStep) {
    KoreanFolder folder;
    const std::string from = folder / "\ub2e4\uc6b4\ub85c\ub4dc.part";
    const std::string to = folder / "\uac8c\uc784.exe";
    Write(from, "new");
    Write(to, "old");
    EXPECT_EQ(platform::RenameOver(from, to), 0u);
    EXPECT_EQ(Read(to), "new");
    EXPECT_FALSE(platform::PathExists(from));

    // The error numbers are the system's own.
    EXPECT_EQ(platform::RenameOver(from, to), 2u);  // ERROR_FILE_NOT_FOUND
    Write(from, "again");
    EXPECT_EQ(platform::RenameOver(from, folder / "missing\\x.exe"), 3u);  // PATH_NOT_FOUND

    // A rename that must not replace refuses an existing name.
    EXPECT_FALSE(platform::RenameNoReplace(from, to));
    EXPECT_EQ(platform::GetLastError(), 183u);  // ERROR_ALREADY_EXISTS
    EXPECT_EQ(Read(to), "new");
    EXPECT_TRUE(platform::RenameNoReplace(from, folder / "\uc0c8 \uc774\ub984"));
}

TEST(Win32Files, AppendAndFlushAndErrorNumbers) {
    KoreanFolder folder;
    const std::string path = folder / "\ud30c\uc77c.bin";
    platform::File file;
    ASSERT_EQ(file.OpenForAppend(path, false), 0u);
    EXPECT_EQ(file.Append("abc"), 0u);
    EXPECT_EQ(file.Flush(), 0u);
    file.Close();
    ASSERT_EQ(file.OpenForAppend(path, false), 0u);
    EXPECT_EQ(file.size(), 3u);
    EXPECT_EQ(file.Append("de"), 0u);
    file.Close();
    EXPECT_EQ(Read(path), "abcde");
    ASSERT_EQ(file.OpenForAppend(path, true), 0u);
    EXPECT_EQ(file.size(), 0u);
    file.Close();
    EXPECT_EQ(Read(path), "");

    EXPECT_EQ(file.OpenForAppend(folder.path(), false), 5u);              // ACCESS_DENIED
    EXPECT_EQ(file.OpenForAppend(folder / "missing\\x.bin", false), 3u);  // PATH_NOT_FOUND
    platform::MappedFile mapped;
    EXPECT_EQ(mapped.Open(folder / "missing.bin"), 2u);  // FILE_NOT_FOUND
    EXPECT_EQ(mapped.Open(folder.path()), 5u);
    Write(path, "mapped bytes");
    ASSERT_EQ(mapped.Open(path), 0u);
    EXPECT_EQ(std::string(mapped.bytes().begin(), mapped.bytes().end()), "mapped bytes");
    uint8_t part[5];
    EXPECT_TRUE(mapped.ReadAt(7, part));
    EXPECT_EQ(std::string(part, part + 5), "bytes");
    EXPECT_FALSE(mapped.ReadAt(10, part));

    // A file where a folder should go.
    EXPECT_EQ(platform::CreateFolders(path + "\\sub"), 183u);  // ERROR_ALREADY_EXISTS
    EXPECT_EQ(platform::CreateFolders(folder / "a\\b/c"), 0u);
    EXPECT_TRUE(fs::is_directory(fs::path(Wide(folder / "a\\b\\c"))));
    EXPECT_TRUE(platform::AvailableSpace(folder.path()).value_or(0) > 0);
}

TEST(Win32Files, ProgramsAreToldFromOtherFiles) {
    KoreanFolder folder;
    ASSERT_TRUE(CopyFileW(Wide(platform::ModuleFilePath()).c_str(),
                          Wide(folder / "game.exe").c_str(), TRUE));
    Write(folder / "stub.exe", "MZ" + std::string(62, '\0'));  // no PE header where it points
    Write(folder / "notes.txt", "hello");
    std::string elf =
        "\x7f"
        "ELF"
        "\x02\x01";
    elf.resize(64, '\0');
    Write(folder / "linux", elf);
    Write(folder / "cut", elf.substr(0, 40));
    EXPECT_FALSE(platform::HoldsNonProgram(folder / "game.exe"));
    EXPECT_FALSE(platform::HoldsNonProgram(folder / "linux"));
    EXPECT_FALSE(platform::HoldsNonProgram(folder / "missing.exe"));
    EXPECT_TRUE(platform::HoldsNonProgram(folder / "stub.exe"));
    EXPECT_TRUE(platform::HoldsNonProgram(folder / "notes.txt"));
    EXPECT_TRUE(platform::HoldsNonProgram(folder / "cut"));
    EXPECT_TRUE(platform::HoldsNonProgram(folder.path()));
    EXPECT_TRUE(platform::IsElfProgram(folder / "linux"));
    EXPECT_FALSE(platform::IsElfProgram(folder / "game.exe"));
    EXPECT_FALSE(platform::IsElfProgram(folder / "cut"));
}

TEST(Win32Files, AFileWithASecondNameIsReplacedNotContinued) {
    KoreanFolder folder;
    Write(folder / "game.part", "elsewhere");
    ASSERT_EQ(platform::LinkFile(folder / "game.part", folder / "other"),
              platform::LinkOutcome::kLinked);
    platform::File file;
    ASSERT_EQ(file.OpenForAppend(folder / "game.part", false), 0u);
    EXPECT_EQ(file.size(), 0u);
    EXPECT_EQ(file.Append("new"), 0u);
    file.Close();
    EXPECT_EQ(Read(folder / "game.part"), "new");
    EXPECT_EQ(Read(folder / "other"), "elsewhere");
}

TEST(Win32Files, PathProtectionResolvesTheFullPath) {
    KoreanFolder folder;
    Write(folder / "deployment.json", "{}");
    const platform::PathProtection found =
        platform::CheckPathProtection(folder / "sub\\..\\deployment.json");
    EXPECT_EQ(found.outcome, platform::PathProtection::kProtected);
    EXPECT_EQ(found.resolved, folder / "deployment.json");
    EXPECT_EQ(platform::CheckPathProtection(folder / "missing.json").outcome,
              platform::PathProtection::kUnresolved);
}

TEST(Win32Files, RelativeNamesStayInside) {
    for (const char* name : {"a\\b.exe", "a/b.exe", "\\lead.exe", ".\\x.exe"})
        EXPECT_TRUE(platform::IsContainedRelativeName(name)) << name;
    for (const char* name : {"..\\x.exe", "a\\..\\..\\x", "C:x.exe", "x.exe:stream", ".. \\x",
                             "...\\x", "NUL", "a\\con.txt", "COM1.exe", "", "."}) {
        EXPECT_FALSE(platform::IsContainedRelativeName(name)) << name;
    }
    EXPECT_EQ(platform::JoinPath("C:\\Games", "bin/a.dll"), "C:\\Games\\bin\\a.dll");
    EXPECT_TRUE(platform::IsAbsolutePath("C:\\x"));
    EXPECT_TRUE(platform::IsAbsolutePath("\\\\server\\share"));
    EXPECT_FALSE(platform::IsAbsolutePath("C:x"));
    EXPECT_FALSE(platform::IsAbsolutePath("x\\y"));
}

TEST(Win32TempFolder, IsTheSystemsPerUserFolderWithATrailingSeparator) {
    wchar_t expected[MAX_PATH + 1];
    ASSERT_NE(GetTempPathW(MAX_PATH + 1, expected), 0u);
    const std::string folder = platform::TempFolder();
    EXPECT_EQ(folder, Narrow(expected));
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_TRUE(fs::is_directory(fs::path(Wide(folder))));

    // It follows TMP, Korean names included.
    KoreanFolder own;
    wchar_t saved[MAX_PATH + 1] = {};
    const bool hadTmp = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1) != 0;
    SetEnvironmentVariableW(L"TMP", Wide(own.path()).c_str());
    EXPECT_EQ(platform::TempFolder(), own.path() + "\\");
    EXPECT_EQ(platform::PrivateTempFolder(), own.path() + "\\");
    SetEnvironmentVariableW(L"TMP", hadTmp ? saved : nullptr);
}

TEST(Win32Processes, ExecuteProgramPassesTheQuotedPathAndTheArgumentsAsTheyAre) {
    KoreanFolder folder;
    const std::string program = folder / "\uc2a4\ud0c0\ud130 copy.exe";
    ASSERT_TRUE(CopyFileW(Wide(platform::ModuleFilePath()).c_str(), Wide(program).c_str(), TRUE));
    const std::string record = folder / "command line.txt";
    // The command line that the copy, started by `start`, records.
    const auto recorded = [&](const std::function<int()>& start) -> std::string {
        DeleteFileW(Wide(record).c_str());
        SetEnvironmentVariableW(Wide(kChildRole).c_str(), L"RecordCommandLine");
        SetEnvironmentVariableW(Wide(kChildArgument).c_str(), Wide(record).c_str());
        const int started = start();
        SetEnvironmentVariableW(Wide(kChildRole).c_str(), nullptr);
        SetEnvironmentVariableW(Wide(kChildArgument).c_str(), nullptr);
        if (started != 1 || !WaitFor([&] { return !Read(record).empty(); }))
            return "(not started)";
        return Read(record);
    };
    const std::string role =
        "--gtest_also_run_disabled_tests --gtest_filter=Win32Child.DISABLED_RecordCommandLine";
    const std::string arguments = role + " -q \"a b\"";
    EXPECT_EQ(recorded([&] { return ExecuteProgram(program, arguments); }),
              "\"" + program + "\" " + arguments);

    // A new copy of the starter gets the text after the program name as it is: blanks, tabs and
    // quotes that splitting and joining again would change.
    const std::string text = role + "   quendlegamestarter://a|b|c|d\\\"x y\"\t\t\"|e";
    std::vector<std::string> split = platform::SplitCommandLine("p " + text);
    split.erase(split.begin());
    EXPECT_EQ(recorded([&] { return ExecuteProgramWithOwnCommandLine(program, split, text); }),
              "\"" + program + "\" " + text);

    // The error numbers of a failed start are the system's.
    EXPECT_EQ(ExecuteProgram(folder / "missing.exe", ""), 0);
    EXPECT_EQ(platform::GetLastError(), 2u);  // ERROR_FILE_NOT_FOUND
    Write(folder / "text.exe", "not a program");
    EXPECT_EQ(ExecuteProgram(folder / "text.exe", ""), 0);
    EXPECT_EQ(platform::GetLastError(), 193u);  // ERROR_BAD_EXE_FORMAT
}

TEST(Win32Processes, OnlyTheProgramRunningTheSameFileIsEnded) {
    KoreanFolder first;
    KoreanFolder second;
    const std::string same = first / "game.exe";
    const std::string namesake = second / "game.exe";
    for (const std::string& copy : {same, namesake})
        ASSERT_TRUE(CopyFileW(Wide(platform::ModuleFilePath()).c_str(), Wide(copy).c_str(), TRUE));
    HANDLE bystander = StartChild(namesake, "Wait", "");
    HANDLE holder = StartChild(same, "Wait", "");
    ASSERT_NE(bystander, nullptr);
    ASSERT_NE(holder, nullptr);
    Sleep(300);

    platform::EndProgramsRunningFile(same);
    EXPECT_EQ(WaitForSingleObject(holder, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(holder, &code);
    EXPECT_EQ(code, 0xFFFFFFFFu);
    EXPECT_EQ(WaitForSingleObject(bystander, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // The file can be replaced now.
    EXPECT_TRUE(platform::RemoveFile(same));

    TerminateProcess(bystander, 1);
    WaitForSingleObject(bystander, INFINITE);
    CloseHandle(bystander);
    CloseHandle(holder);
}

TEST(Win32Processes, ARunningProgramGetsNoSecondNameButMayBeRenamed) {
    KoreanFolder folder;
    const std::string program = folder / "starter.exe";
    ASSERT_TRUE(CopyFileW(Wide(platform::ModuleFilePath()).c_str(), Wide(program).c_str(), TRUE));
    Write(folder / "data.bin", "data");
    EXPECT_EQ(platform::LinkFile(folder / "data.bin", folder / "data.link"),
              platform::LinkOutcome::kLinked);
    EXPECT_EQ(Read(folder / "data.link"), "data");

    HANDLE running = StartChild(program, "Wait", "");
    ASSERT_NE(running, nullptr);
    Sleep(300);
    const auto end = [running] {
        TerminateProcess(running, 1);
        WaitForSingleObject(running, INFINITE);
        CloseHandle(running);
    };
    // Windows keeps a running program's file from being replaced, Wine does not: neither may
    // count on a second name.
    EXPECT_EQ(platform::LinkFile(program, folder / "starter.e__"),
              platform::LinkOutcome::kUnsupported);
    EXPECT_FALSE(platform::PathExists(folder / "starter.e__"));
    // The self-update's way: the running file moves aside, the new one takes its name.
    EXPECT_TRUE(platform::RenameNoReplace(program, folder / "starter.e__"));
    Write(folder / "new.exe", "new");
    EXPECT_TRUE(platform::RenameNoReplace(folder / "new.exe", program));
    end();
}

TEST(Win32Processes, ModulePathAndEnvironment) {
    const std::string path = platform::ModuleFilePath();
    EXPECT_TRUE(path.ends_with(".exe")) << path;
    EXPECT_EQ(platform::ModuleFolder(), path.substr(0, path.find_last_of('\\')));
    SetEnvironmentVariableW(L"QUENDLE_TEST_VALUE", L"\ud55c\uae00");
    EXPECT_EQ(platform::EnvironmentValue("QUENDLE_TEST_VALUE"), "\ud55c\uae00");
    SetEnvironmentVariableW(L"QUENDLE_TEST_VALUE", nullptr);
    EXPECT_EQ(platform::EnvironmentValue("QUENDLE_TEST_VALUE"), "");
}

TEST(Win32Errors, TheLastErrorIsTheSystemsAndPerThread) {
    platform::SetLastError(5);
    EXPECT_EQ(::GetLastError(), 5u);
    EXPECT_FALSE(platform::RemoveFile("Z:\\no such folder\\x"));
    EXPECT_EQ(platform::GetLastError(), 3u);  // ERROR_PATH_NOT_FOUND
    EXPECT_FALSE(platform::ChangeCurrentFolder("Z:\\no such folder"));
    EXPECT_EQ(platform::GetLastError(), 2u);
}

TEST(Win32Machine, FactsComeFromTheSystem) {
    const platform::TimeBasedUuid a = platform::NewTimeBasedUuid();
    const platform::TimeBasedUuid b = platform::NewTimeBasedUuid();
    EXPECT_NE(a.bytes, b.bytes);
    EXPECT_EQ(a.bytes[6] >> 4, 1);  // version 1: time-based
    EXPECT_TRUE(std::equal(a.bytes.begin() + 10, a.bytes.end(), b.bytes.begin() + 10));

    const std::vector<platform::FixedDrive> drives = platform::ListFixedDriveMounts({});
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives.front().mountPoint, "c:\\");
    EXPECT_TRUE(drives.front().holdsSystem);
    EXPECT_TRUE(platform::ReadVolumeSerial({}, drives.front()).has_value());

    const std::optional<platform::OsVersion> os = platform::ReadOsVersion({});
    ASSERT_TRUE(os.has_value());
    EXPECT_FALSE(os->productName.empty());
    EXPECT_FALSE(os->build.empty());
    EXPECT_TRUE(os->wide);
    EXPECT_GT(platform::ReadTotalMemoryBytes(), 0u);
    EXPECT_TRUE(platform::ReadHardwareIdFields({}, 259).empty());

    const auto roots = platform::SystemRootCertificates();
    ASSERT_TRUE(roots.has_value());
    ASSERT_FALSE(roots->empty());
    for (const std::string& der : *roots)
        EXPECT_EQ(static_cast<uint8_t>(der.at(0)), 0x30);  // a DER sequence
}

TEST(Win32ProgressWindow, ShowsTheBarAndGoesAwayOnClose) {
    platform::ProgressWindow window;
    if (!window.Open("\ub2e4\uc6b4\ub85c\ub4dc", "\uc900\ube44 \uc911"))
        GTEST_SKIP() << "no desktop to show a window on";
    HWND shown = FindWindowW(L"QuendleGameStarterProgress", L"\ub2e4\uc6b4\ub85c\ub4dc");
    ASSERT_NE(shown, nullptr);
    HWND bar = FindWindowExW(shown, nullptr, PROGRESS_CLASSW, nullptr);
    ASSERT_NE(bar, nullptr);
    window.Update(40, "40%");
    EXPECT_TRUE(WaitFor([&] { return SendMessageW(bar, PBM_GETPOS, 0, 0) == 40; }));
    window.Update(250, "");
    EXPECT_TRUE(WaitFor([&] { return SendMessageW(bar, PBM_GETPOS, 0, 0) == 100; }));
    window.Close();
    EXPECT_FALSE(window.IsOpen());
    EXPECT_FALSE(IsWindow(shown));
}

TEST(Win32Deployment, TheMachineFileCountsOnlyWhenAnAdministratorOwnsIt) {
    const std::string programData = platform::EnvironmentValue("ProgramData");
    ASSERT_FALSE(programData.empty());
    const std::string folder = programData + "\\QuendleGameStarter";
    const std::string file = folder + "\\deployment.json";
    if (platform::PathExists(file))
        GTEST_SKIP() << "a deployment file is installed on this machine";
    EXPECT_EQ(platform::SystemDeploymentFile(), file);  // looked for, not there
    ASSERT_EQ(platform::CreateFolders(folder), 0u);
    Write(file, "{}");
    const auto removeAll = [&] {
        DeleteFileW(Wide(file).c_str());
        RemoveDirectoryW(Wide(folder).c_str());
    };
    const auto giveTo = [](const std::string& path, WELL_KNOWN_SID_TYPE owner) {
        BYTE sid[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof sid;
        std::wstring wide = Wide(path);
        if (!CreateWellKnownSid(owner, nullptr, sid, &size) ||
            SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid,
                                  nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            return false;
        }
        // Read back: some file systems keep no owner of their own.
        PSID now = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const bool kept =
            GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &now,
                                  nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
            IsWellKnownSid(now, owner);
        LocalFree(descriptor);
        return kept;
    };
    if (!giveTo(folder, WinBuiltinAdministratorsSid) ||
        !giveTo(file, WinBuiltinAdministratorsSid)) {
        removeAll();
        GTEST_SKIP() << "files keep no owner of their own here";
    }
    EXPECT_EQ(platform::SystemDeploymentFile(), file);
    // As if a user had put the file there.
    ASSERT_TRUE(giveTo(file, WinBuiltinUsersSid));
    EXPECT_EQ(platform::SystemDeploymentFile(), "");
    removeAll();
}
