// The Windows side of the platform layer against the system itself: the registry, the named
// mutex, renames, folders and files held open, the temporary folder, processes and the error
// numbers the system gives.
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <commctrl.h>
#include <sddl.h>
#include <winhttp.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/deployment.h"
#include "platform/execute_program.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/fixed_drives.h"
#include "platform/folder.h"
#include "platform/instance_lock.h"
#include "platform/mapped_file.h"
#include "platform/process.h"
#include "platform/progress_window.h"
#include "platform/registry.h"
#include "platform/system_certificates.h"
#include "platform/system_info.h"
#include "platform/system_proxy.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "platform/win32/protection.h"
#include "platform/win32/wide.h"
#include "platform/win32_error.h"

namespace fs = std::filesystem;
using platform::win32::Narrow;
using platform::win32::Wide;

namespace {

// Set in a child copy of this program: the test it runs plays a helper's part.
constexpr char kChildRole[] = "QUENDLE_TEST_CHILD_ROLE";
// Carries the one input a child's role needs, read back with EnvironmentValue: the mutex name for
// HoldMutex, or the file to write for RecordCommandLine.
constexpr char kChildArgument[] = "QUENDLE_TEST_CHILD_ARGUMENT";

// A fresh folder with a Korean name in the temporary folder, removed with its content.
class KoreanFolder {
public:
    // The name joins the process id, the tick count and a counter shared by the process. So two
    // folders made in the same millisecond still differ, for example suffixes ending -1 and -2.
    // create_directories without an error_code throws on failure, which fails the test.
    KoreanFolder() {
        path_ = fs::path(Wide(platform::TempFolder())) /
                (L"\uc2dc\ud5d8-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++count_));
        fs::create_directories(path_);
    }
    ~KoreanFolder() {
        // The error_code overload keeps a failed removal, such as of a file still held open, from
        // throwing out of a destructor; the folder then stays behind.
        std::error_code error;
        fs::remove_all(path_, error);
    }
    // UTF-8 path of a name inside.
    std::string operator/(const std::string& name) const {
        // The name goes through Wide before joining so that its UTF-8 bytes become UTF-16, and the
        // joined path comes back as UTF-8 for the platform calls.
        return Narrow((path_ / Wide(name)).wstring());
    }
    std::string path() const { return Narrow(path_.wstring()); }

private:
    // Kept as a wide path so that joins and removal never pass through a narrow code page.
    fs::path path_;
    // One counter for every instance in the process; the inline static needs no definition
    // elsewhere.
    static inline int count_ = 0;
};

void Write(const std::string& path, const std::string& content) {
    // The temporary stream flushes and closes at the end of this statement, so the bytes are on
    // disk before the next line reads or renames the file.
    std::ofstream(fs::path(Wide(path)), std::ios::binary) << content;
}

// Shares everything, so that it reads files held open (OpenedFile holds them with DELETE access).
std::string Read(const std::string& path) {
    // Asking only for reading while sharing read, write and delete lets this open succeed next to
    // a holder that denies others DELETE or write access.
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened reads as empty, which the command-line test relies on while it
    // waits for the record to appear.
    if (file == INVALID_HANDLE_VALUE)
        return "";
    std::string content;
    char buffer[4096];
    DWORD got = 0;
    // ReadFile succeeds with zero bytes at the end of the file, which ends the loop; a failed read
    // also ends it, keeping what came before.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        content.append(buffer, got);
    CloseHandle(file);
    return content;
}

// Tries the condition up to 500 times with 20 ms between tries, so a condition gets about 500 × 20
// = 10000 ms before the answer is false.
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
    // CreateProcessW gets a null environment below, so the child inherits these two variables from
    // this process at the moment of the call.
    SetEnvironmentVariableW(Wide(kChildRole).c_str(), Wide(role).c_str());
    SetEnvironmentVariableW(Wide(kChildArgument).c_str(), Wide(argument).c_str());
    // The filter names exactly one disabled test and the flag lets gtest run it; the program path
    // is quoted so that blanks in folder names survive.
    std::wstring commandLine =
        L"\"" + Wide(program) +
        L"\" --gtest_also_run_disabled_tests --gtest_filter=Win32Child.DISABLED_" + Wide(role);
    STARTUPINFOW startup{};
    // CreateProcessW requires cb to hold the structure's size; the zeroed rest asks for default
    // window and standard handles.
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // FALSE means no handles of this process are inherited, and flag 0 starts the child with this
    // process's console and priority.
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &process);
    // Cleared right after the start so that this process and any later child do not carry a stale
    // role.
    SetEnvironmentVariableW(Wide(kChildRole).c_str(), nullptr);
    SetEnvironmentVariableW(Wide(kChildArgument).c_str(), nullptr);
    // Returns null rather than INVALID_HANDLE_VALUE, since callers compare the answer against
    // nullptr.
    if (!started)
        return nullptr;
    // Only the process handle is needed, for waiting and ending, so the thread handle is closed at
    // once.
    CloseHandle(process.hThread);
    return process.hProcess;
}

// A run with disabled tests enabled also reaches the child tests in the parent, where the variable
// is unset or names another role, so they skip.
bool IsChild(const char* role) {
    return platform::EnvironmentValue(kChildRole) == role;
}

// Makes a reparse point at `link` leading to `target`: a symbolic link, else (for a folder) a
// junction, which needs no privilege. False where the system makes neither: Wine 8's
// CreateSymbolicLinkW answers success and makes nothing, and it supports no
// FSCTL_SET_REPARSE_POINT.
bool MakeLink(const std::string& link, const std::string& target, bool folder) {
    const std::wstring at = Wide(link);
    // Goes by what is on disk and not by the call's answer: the name must exist and carry the
    // reparse-point attribute.
    const auto made = [&at] {
        const DWORD attributes = GetFileAttributesW(at.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    };
    const DWORD kind = folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    // The first try asks for unprivileged creation; if the system refuses that flag, the second
    // try without it needs the right to make symbolic links.
    if (CreateSymbolicLinkW(at.c_str(), Wide(target).c_str(),
                            kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        CreateSymbolicLinkW(at.c_str(), Wide(target).c_str(), kind)) {
        if (made())
            return true;
    }
    // A file link has no fallback. A junction needs an empty folder at the link's name first; if
    // anything is already there, CreateDirectoryW fails and so does this.
    if (!folder || !CreateDirectoryW(at.c_str(), nullptr))
        return false;
    // A mount point's reparse data: tag, sizes, then the NT target and an empty print name.
    const std::wstring substitute = L"\\??\\" + Wide(target);
    // Counted in bytes and without the terminator: a substitute of the four-character prefix plus
    // C:\x is 8 characters, so 16 bytes.
    const USHORT nameBytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
    // Eight bytes of header (tag, data length, reserved), eight of name offsets and lengths, the
    // substitute, then two terminators: the substitute's and the empty print name's. For 16 name
    // bytes that is 36 bytes.
    std::vector<unsigned char> data(8 + 8 + nameBytes + 2 * sizeof(wchar_t), 0);
    // memcpy writes each 16-bit field without assuming the offset is aligned for a USHORT store.
    const auto put16 = [&data](size_t offset, USHORT value) {
        std::memcpy(data.data() + offset, &value, sizeof value);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(data.data(), &tag, sizeof tag);
    // The data length counts everything after the 8-byte header: 36 - 8 = 28 in the example.
    put16(4, static_cast<USHORT>(data.size() - 8));
    // Offsets are relative to the name buffer at byte 16, so the substitute starts at offset 0.
    put16(8, 0);
    put16(10, nameBytes);
    // The empty print name starts after the substitute and its terminator: 16 + 2 = 18 in the
    // example.
    put16(12, nameBytes + sizeof(wchar_t));
    put16(14, 0);
    std::memcpy(data.data() + 16, substitute.c_str(), nameBytes);
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder at all.
    // FILE_FLAG_OPEN_REPARSE_POINT opens the name itself rather than anything it leads to, and
    // GENERIC_WRITE is needed to set reparse data.
    HANDLE handle = CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD returned = 0;
    const bool set =
        handle != INVALID_HANDLE_VALUE &&
        DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, data.data(),
                        static_cast<DWORD>(data.size()), nullptr, 0, &returned, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    // A junction that could not be set leaves no empty folder at the link's name, so callers find
    // nothing there.
    if (!set)
        RemoveDirectoryW(at.c_str());
    // Checked again on disk, since a successful ioctl alone does not prove the attribute is now
    // set.
    return set && made();
}

// 0 when `done` succeeded, else the last error it left.
DWORD Outcome(BOOL done) {
    // Reads the last error right after the call and only on failure, before another system call
    // can change it.
    return done ? 0 : GetLastError();
}

DWORD OpenForWriting(const std::string& path) {
    // Asks only for writing while sharing everything, so a nonzero answer such as
    // SHARING_VIOLATION (32) comes from a holder that denied write sharing.
    HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    CloseHandle(file);
    return 0;
}

}  // namespace

// The helpers' parts, run only in child processes (disabled in a plain run).

TEST(Win32Child, DISABLED_HoldMutex) {
    // Without this guard, a run with disabled tests enabled would block forever in the Sleep below
    // in the parent process.
    if (!IsChild("HoldMutex"))
        GTEST_SKIP() << "runs in a child process only";
    platform::InstanceLock lock;
    // The mutex stays held because the test never returns; the parent ends this process with
    // TerminateProcess, and the system then drops the handle.
    ASSERT_EQ(lock.Acquire(platform::EnvironmentValue(kChildArgument)),
              platform::InstanceLock::Outcome::kAcquired);
    Sleep(INFINITE);
}

TEST(Win32Child, DISABLED_Wait) {
    if (!IsChild("Wait"))
        GTEST_SKIP() << "runs in a child process only";
    // Keeps a copy of the program running, so that its file is in use, until the parent ends the
    // process.
    Sleep(INFINITE);
}

TEST(Win32Child, DISABLED_RecordCommandLine) {
    if (!IsChild("RecordCommandLine"))
        GTEST_SKIP() << "runs in a child process only";
    // Writes the command line as this process received it to the file the parent named; the parent
    // polls until that file is not empty.
    Write(platform::EnvironmentValue(kChildArgument), platform::ProgramCommandLine());
}

TEST(Win32Registry, KoreanKeysAndValuesMakeTheRoundTrip) {
    // The process id in the key keeps runs apart, and the Korean part checks that key names are
    // converted both ways.
    const std::string key =
        "Software\\QuendleTest\\\ud55c\uae00 \ud0a4 " + std::to_string(GetCurrentProcessId());
    // Backslashes, blanks and quotes in the value must come back unchanged, with no escaping added
    // or removed.
    const std::string value = "C:\\\uac8c\uc784\\\ud3f4\ub354 \"1\"";
    using platform::RegistryRoot;
    // 0 means success; the same call is used below to overwrite the value.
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
    // The raw API is used here to put in a DWORD, an oversized string and a string with data past
    // its terminator.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Wide(key).c_str(), 0, KEY_SET_VALUE, &opened),
              ERROR_SUCCESS);
    const DWORD number = 7;
    // A REG_DWORD value under a name that exists must still read as no string at all.
    RegSetValueExW(opened, L"number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof number);
    // A long text comes back whole.
    const std::wstring longText(40000, L'\uac00');
    // 40000 characters is 80002 bytes with the terminator; read back as UTF-8, each of these
    // characters is 3 bytes, 120000 in all.
    RegSetValueExW(opened, L"long", 0, REG_SZ, reinterpret_cast<const BYTE*>(longText.c_str()),
                   static_cast<DWORD>((longText.size() + 1) * sizeof(wchar_t)));
    // A value written with more bytes than its text ends at its first NUL.
    const wchar_t padded[] = L"{a1b2}\0junk";
    // sizeof padded covers all 12 wide characters, 24 bytes, so the stored data runs past the
    // first NUL.
    RegSetValueExW(opened, L"padded", 0, REG_SZ, reinterpret_cast<const BYTE*>(padded),
                   sizeof padded);
    RegCloseKey(opened);
    EXPECT_EQ(platform::RegistryQueryString(RegistryRoot::kCurrentUser, key, "padded"), "{a1b2}");
    EXPECT_EQ(platform::RegistryQueryString(RegistryRoot::kCurrentUser, key, "number"),
              std::nullopt);
    EXPECT_EQ(platform::RegistryQueryString(RegistryRoot::kCurrentUser, key, "long"),
              Narrow(longText));
    // The current user's own hive is writable for the user, so this must be true here.
    EXPECT_TRUE(platform::RegistryMayWrite(RegistryRoot::kCurrentUser));

    // Removes the whole test tree above this run's key with everything under it.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\QuendleTest");
}

TEST(Win32Registry, TheViewsOfTheMachineSoftwareKeyAreApart) {
    using platform::RegistryRoot;
    using platform::RegistryView;
    const std::string key = "SOFTWARE\\QuendleTest" + std::to_string(GetCurrentProcessId());
    // Writing under the machine's software key needs administrator rights, so without them the
    // test skips rather than fails.
    if (!platform::RegistryMayWrite(RegistryRoot::kLocalMachine, RegistryView::k64Bit))
        GTEST_SKIP() << "needs administrator rights";
    // Written only in the 64-bit view; the 32-bit view is kept apart by the system, so the same
    // key path there has nothing.
    ASSERT_EQ(platform::RegistrySetString(RegistryRoot::kLocalMachine, key, "DisplayIcon", "64",
                                          RegistryView::k64Bit),
              0u);
    EXPECT_EQ(platform::RegistryQueryString(RegistryRoot::kLocalMachine, key, "DisplayIcon",
                                            RegistryView::k64Bit),
              "64");
    EXPECT_EQ(platform::RegistryQueryString(RegistryRoot::kLocalMachine, key, "DisplayIcon",
                                            RegistryView::k32Bit),
              std::nullopt);
    // KEY_WOW64_64KEY makes the deletion hit the 64-bit view's key, the one written above.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), KEY_WOW64_64KEY, 0);
}

TEST(Win32InstanceLock, AMutexHeldByAnotherProcessIsHeldUntilItEnds) {
    // The process id keeps the mutex name apart from other runs of this test.
    const std::string name = "__ZP_STARTER_TEST_" + std::to_string(GetCurrentProcessId()) + "__";
    // ModuleFilePath starts this same test program as the child, in the HoldMutex role.
    HANDLE child = StartChild(platform::ModuleFilePath(), "HoldMutex", name);
    ASSERT_NE(child, nullptr);
    // Looking without creating: the name exists once the child holds it.
    ASSERT_TRUE(WaitFor([&] {
        // Opens without creating, so this process never makes the mutex itself. The handle is
        // closed at once so that it does not keep the mutex alive after the child ends.
        HANDLE held = OpenMutexW(SYNCHRONIZE, FALSE, Wide(name).c_str());
        if (held != nullptr)
            CloseHandle(held);
        return held != nullptr;
    }));
    platform::InstanceLock lock;
    // A refused acquire leaves the lock not held and the system's ERROR_ALREADY_EXISTS as the last
    // error.
    EXPECT_EQ(lock.Acquire(name), platform::InstanceLock::Outcome::kAlreadyHeld);
    EXPECT_EQ(platform::GetLastError(), 183u);  // ERROR_ALREADY_EXISTS
    EXPECT_FALSE(lock.IsHeld());

    // The system drops the holder's handle when it dies.
    TerminateProcess(child, 1);
    // Waiting on the process object makes sure the child has ended before the next Acquire.
    WaitForSingleObject(child, INFINITE);
    CloseHandle(child);
    EXPECT_EQ(lock.Acquire(name), platform::InstanceLock::Outcome::kAcquired);
    EXPECT_TRUE(lock.IsHeld());
    // Within this process too the name is taken while held, and free again once released.
    platform::InstanceLock second;
    // A second InstanceLock in the same process is refused too, so the lock is not reentrant per
    // process.
    EXPECT_EQ(second.Acquire(name), platform::InstanceLock::Outcome::kAlreadyHeld);
    lock.Release();
    // After Release the same name is free again for another lock object.
    EXPECT_EQ(second.Acquire(name), platform::InstanceLock::Outcome::kAcquired);
}

TEST(Win32Files, RenameOverReplacesTheFileInOneStep) {
    KoreanFolder folder;
    const std::string from = folder / "\ub2e4\uc6b4\ub85c\ub4dc.part";
    const std::string to = folder / "\uac8c\uc784.exe";
    Write(from, "new");
    Write(to, "old");
    // 0 is success, and the old content of the target is gone in favour of the moved file.
    EXPECT_EQ(platform::RenameOver(from, to), 0u);
    EXPECT_EQ(Read(to), "new");
    EXPECT_FALSE(platform::PathExists(from));

    // The error numbers are the system's own.
    EXPECT_EQ(platform::RenameOver(from, to), 2u);  // ERROR_FILE_NOT_FOUND
    Write(from, "again");
    // The target's folder does not exist, which gives PATH_NOT_FOUND rather than FILE_NOT_FOUND.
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
    // false continues an existing file, as the reopened size of 3 shows; true starts the file
    // afresh.
    ASSERT_EQ(file.OpenForAppend(path, false), 0u);
    EXPECT_EQ(file.Append("abc"), 0u);
    EXPECT_EQ(file.Flush(), 0u);
    file.Close();
    ASSERT_EQ(file.OpenForAppend(path, false), 0u);
    EXPECT_EQ(file.size(), 3u);
    EXPECT_EQ(file.Append("de"), 0u);
    file.Close();
    EXPECT_EQ(Read(path), "abcde");
    // Opening afresh leaves the file empty even though nothing is appended before closing.
    ASSERT_EQ(file.OpenForAppend(path, true), 0u);
    EXPECT_EQ(file.size(), 0u);
    file.Close();
    EXPECT_EQ(Read(path), "");

    // A folder cannot be opened for appending; the system answers ACCESS_DENIED.
    EXPECT_EQ(file.OpenForAppend(folder.path(), false), 5u);              // ACCESS_DENIED
    EXPECT_EQ(file.OpenForAppend(folder / "missing\\x.bin", false), 3u);  // PATH_NOT_FOUND
    platform::MappedFile mapped;
    EXPECT_EQ(mapped.Open(folder / "missing.bin"), 2u);  // FILE_NOT_FOUND
    // MappedFile gives the same system numbers as File for a missing file and for a folder.
    EXPECT_EQ(mapped.Open(folder.path()), 5u);
    Write(path, "mapped bytes");
    ASSERT_EQ(mapped.Open(path), 0u);
    EXPECT_EQ(std::string(mapped.bytes().begin(), mapped.bytes().end()), "mapped bytes");
    uint8_t part[5];
    // The file is 12 bytes: reading 5 at offset 7 ends exactly at 12, while offset 10 would need
    // 15, so that read is refused.
    EXPECT_TRUE(mapped.ReadAt(7, part));
    EXPECT_EQ(std::string(part, part + 5), "bytes");
    EXPECT_FALSE(mapped.ReadAt(10, part));

    // A file where a folder should go.
    EXPECT_EQ(platform::CreateFolders(path + "\\sub"), 183u);  // ERROR_ALREADY_EXISTS
    // Both separators are accepted and every missing level is made.
    EXPECT_EQ(platform::CreateFolders(folder / "a\\b/c"), 0u);
    EXPECT_TRUE(fs::is_directory(fs::path(Wide(folder / "a\\b\\c"))));
    // An unknown amount comes back as no value, which counts as 0 here.
    EXPECT_TRUE(platform::AvailableSpace(folder.path()).value_or(0) > 0);
}

TEST(Win32Files, ProgramsAreToldFromOtherFiles) {
    KoreanFolder folder;
    // A copy of this test program is a real program file under another name.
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
    // The first 40 bytes of the ELF file: the right start, but too short to count as a program.
    Write(folder / "cut", elf.substr(0, 40));
    EXPECT_FALSE(platform::HoldsNonProgram(folder / "game.exe"));
    EXPECT_FALSE(platform::HoldsNonProgram(folder / "linux"));
    // A missing file answers false, the same as a real program.
    EXPECT_FALSE(platform::HoldsNonProgram(folder / "missing.exe"));
    EXPECT_TRUE(platform::HoldsNonProgram(folder / "stub.exe"));
    EXPECT_TRUE(platform::HoldsNonProgram(folder / "notes.txt"));
    EXPECT_TRUE(platform::HoldsNonProgram(folder / "cut"));
    // A folder is not a program, so it counts as holding something else.
    EXPECT_TRUE(platform::HoldsNonProgram(folder.path()));
    EXPECT_TRUE(platform::IsElfProgram(folder / "linux"));
    EXPECT_FALSE(platform::IsElfProgram(folder / "game.exe"));
    EXPECT_FALSE(platform::IsElfProgram(folder / "cut"));
}

TEST(Win32Files, AFileWithASecondNameIsReplacedNotContinued) {
    KoreanFolder folder;
    Write(folder / "game.part", "elsewhere");
    // A second name for the same file, so that both names share one content.
    ASSERT_EQ(platform::LinkFile(folder / "game.part", folder / "other"),
              platform::LinkOutcome::kLinked);
    platform::File file;
    ASSERT_EQ(file.OpenForAppend(folder / "game.part", false), 0u);
    // A file that has a second name is not continued: size 0 shows a new file, not the old
    // content.
    EXPECT_EQ(file.size(), 0u);
    EXPECT_EQ(file.Append("new"), 0u);
    file.Close();
    EXPECT_EQ(Read(folder / "game.part"), "new");
    // The other name still shows the old content, so a new file took the name instead of the
    // shared file being emptied.
    EXPECT_EQ(Read(folder / "other"), "elsewhere");
}

TEST(Win32Files, PathProtectionResolvesTheFullPath) {
    KoreanFolder folder;
    Write(folder / "deployment.json", "{}");
    const platform::PathProtection found =
        platform::CheckPathProtection(folder / "sub\\..\\deployment.json");
    EXPECT_EQ(found.outcome, platform::PathProtection::kProtected);
    EXPECT_EQ(found.resolved, folder / "deployment.json");
    // A file that is not there cannot be judged, which is an outcome of its own.
    EXPECT_EQ(platform::CheckPathProtection(folder / "missing.json").outcome,
              platform::PathProtection::kUnresolved);
}

TEST(Win32Files, RelativeNamesStayInside) {
    // Leading separators and "." parts stay inside, so they are accepted.
    for (const char* name : {"a\\b.exe", "a/b.exe", "\\lead.exe", ".\\x.exe"})
        EXPECT_TRUE(platform::IsContainedRelativeName(name)) << name;
    // Refused are parent parts, parts made of dots or ending in a blank, drive-relative names,
    // streams, device names, and names that are empty or only ".".
    for (const char* name : {"..\\x.exe", "a\\..\\..\\x", "C:x.exe", "x.exe:stream", ".. \\x",
                             "...\\x", "NUL", "a\\con.txt", "COM1.exe", "", "."}) {
        EXPECT_FALSE(platform::IsContainedRelativeName(name)) << name;
    }
    // Every name the system reserves for a device: the ports 0 to 9 and with a superscript one
    // to three, and the console's own two, in any letter case and with an extension.
    for (const char* name : {"com0", "LPT0.txt", "COM\xC2\xB9", "lpt\xC2\xB3.log", "COM\xC2\xB2 .x",
                             "CONIN$", "conout$.txt", "a\\Lpt9"}) {
        EXPECT_FALSE(platform::IsContainedRelativeName(name)) << name;
    }
    // Near misses are ordinary names.
    for (const char* name : {"COM10", "LPT\xC2\xB4", "CONIN", "CON$", "COMx.exe", "NULL"})
        EXPECT_TRUE(platform::IsContainedRelativeName(name)) << name;
    // Forward slashes in the relative part become backslashes, and one separator joins the two.
    EXPECT_EQ(platform::JoinPath("C:\\Games", "bin/a.dll"), "C:\\Games\\bin\\a.dll");
    EXPECT_TRUE(platform::IsAbsolutePath("C:\\x"));
    // A UNC path counts as absolute; "C:x" does not, since it is relative to the drive's current
    // folder.
    EXPECT_TRUE(platform::IsAbsolutePath("\\\\server\\share"));
    EXPECT_FALSE(platform::IsAbsolutePath("C:x"));
    EXPECT_FALSE(platform::IsAbsolutePath("x\\y"));
}

TEST(Win32TempFolder, IsTheSystemsPerUserFolderWithATrailingSeparator) {
    // GetTempPathW answers at most MAX_PATH + 1 characters, so this buffer always fits.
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
    // A zero answer means TMP is unset (or empty), which decides below whether it is restored or
    // removed.
    const bool hadTmp = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1) != 0;
    // GetTempPathW looks at TMP first, so TempFolder must follow it, with a trailing separator
    // added.
    SetEnvironmentVariableW(L"TMP", Wide(own.path()).c_str());
    EXPECT_EQ(platform::TempFolder(), own.path() + "\\");
    // Downloaded programs go to the machine's folder whatever the environment says.
    const std::string downloads = platform::PrivateDownloadFolder();
    // Restored before any check can fail, so a failure does not leave TMP changed for later tests.
    SetEnvironmentVariableW(L"TMP", hadTmp ? saved : nullptr);
    EXPECT_EQ(downloads, "C:\\ProgramData\\QuendleGameStarter\\Installers\\");
    EXPECT_TRUE(fs::is_directory(fs::path(Wide(downloads))));
}

// Whether an account other than the trusted ones may change an object, by its descriptor. The
// expected answers are Windows' own rules: the owner may always rewrite the access list,
// inherit-only entries apply to children only, and a missing list allows everything.
TEST(Win32Protection, OnlyTrustedAccountsMayChange) {
    // A user account SID built for the test; it need not exist on this machine, since only
    // descriptors are judged.
    constexpr const wchar_t* kUser = L"S-1-5-21-1-2-3-1001";
    PSID user = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(kUser, &user));
    using platform::win32::kChangeRights;
    using platform::win32::kSwapRights;
    // The rights to judge, whether the user counts as trusted, and whether only trusted accounts
    // may use those rights.
    struct Case {
        const char* what;
        std::wstring descriptor;
        ACCESS_MASK rights;
        bool userTrusted;
        bool onlyTrusted;
    } cases[] = {
        {"administrators and system write, users read",
         L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", kChangeRights, false, true},
        {"TrustedInstaller owns and writes",
         L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:(A;;FA;;;S-1-5-80-"
         L"956008885-3418522649-1831038044-1853292631-2271478464)(A;;0x1200a9;;;WD)",
         kChangeRights, false, true},
        {"the user owns it", std::wstring(L"O:") + kUser + L"D:(A;;FA;;;BA)", kChangeRights, false,
         false},
        {"the user owns it, trusted", std::wstring(L"O:") + kUser + L"D:(A;;FA;;;BA)",
         kChangeRights, true, true},
        {"the user writes it", std::wstring(L"O:BAD:(A;;FA;;;BA)(A;;FA;;;") + kUser + L")",
         kChangeRights, false, false},
        {"users may add files", L"O:BAD:(A;;FA;;;BA)(A;;0x100002;;;BU)", kChangeRights, false,
         false},
        {"users may only set attributes", L"O:BAD:(A;;FA;;;BA)(A;;0x100180;;;BU)", kChangeRights,
         false, true},
        {"users' entry is for children only", L"O:BAD:(A;;FA;;;BA)(A;OICIIO;FA;;;BU)",
         kChangeRights, false, true},
        {"a denying entry counts for nothing", L"O:BAD:(D;;FA;;;WD)(A;;FA;;;BA)(A;;FA;;;AU)",
         kChangeRights, false, false},
        {"generic write for signed-in users", L"O:BAD:(A;;FA;;;BA)(A;;GW;;;AU)", kChangeRights,
         false, false},
        {"a folder above where users may create entries", L"O:SYD:(A;;FA;;;SY)(A;;0x100006;;;AU)",
         kSwapRights, false, true},
        {"a folder above where everyone may remove entries", L"O:SYD:(A;;FA;;;SY)(A;;0x40;;;WD)",
         kSwapRights, false, false},
        {"a folder above that users may rename", L"O:SYD:(A;;FA;;;SY)(A;;SD;;;BU)", kSwapRights,
         false, false},
    };
    for (const Case& c : cases) {
        // Each failure message names the case.
        SCOPED_TRACE(c.what);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        // A descriptor text the system cannot parse stops the test with the system's error number.
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
            c.descriptor.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
            << GetLastError();
        // The user's SID is trusted only in cases that ask for it; otherwise it is null and the
        // user counts like any other account.
        const platform::win32::TrustedAccounts trusted(c.userTrusted ? user : nullptr);
        EXPECT_EQ(platform::win32::DescriptorLetsOnlyTrustedChange(descriptor, c.rights, trusted),
                  c.onlyTrusted);
        // ConvertStringSecurityDescriptorToSecurityDescriptorW allocates with LocalAlloc, so the
        // descriptor goes back with LocalFree.
        LocalFree(descriptor);
    }

    // No access list at all (Wine's reader of descriptor texts has no word for it).
    SECURITY_DESCRIPTOR open;
    ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&open, administrators, FALSE));
    // A present but null list grants every access to everyone; administrators own it, so only the
    // list can make the answer false.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
    EXPECT_FALSE(platform::win32::DescriptorLetsOnlyTrustedChange(
        &open, kChangeRights, platform::win32::TrustedAccounts()));
    // The SID from ConvertStringSidToSidW is also freed with LocalFree, after its last use in the
    // cases.
    LocalFree(user);
}

// Wine keeps no access lists: it makes them up from the file's mode, where the user owns and
// writes everything, and writes an entry for everyone through to the mode. It has no boundary
// between the user's programs either, so the user is trusted there; everyone is not.
TEST(Win32Protection, AFileEveryoneMayWriteIsOpenToOthers) {
    KoreanFolder folder;
    const std::string file = folder / "deployment.json";
    Write(file, "{}");
    // A fresh file in the user's temporary folder counts as protected before its list is changed.
    EXPECT_EQ(platform::CheckPathProtection(file).outcome, platform::PathProtection::kProtected);
    ASSERT_EQ(platform::ReadProtectedFile(file, 100).content, "{}");

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The list gives full access to the system, to administrators and to everyone.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    // The list points into the descriptor, so it must be applied before the descriptor is freed
    // below.
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted));
    std::wstring wide = Wide(file);
    // The path goes as a writable buffer because SetNamedSecurityInfoW takes a non-const string;
    // only the access list is replaced.
    ASSERT_EQ(SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, list, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    LocalFree(descriptor);

    EXPECT_EQ(platform::CheckPathProtection(file).outcome, platform::PathProtection::kOpenToOthers);
    const platform::ProtectedFileContent read = platform::ReadProtectedFile(file, 100);
    // Once everyone may write it, the file's content is refused whole, with ACCESS_DENIED.
    EXPECT_FALSE(read.content);
    EXPECT_EQ(read.error, 5u);
    platform::OpenedFile opened;
    // OpenedFile still opens the file and only reports that it is not private to the user.
    ASSERT_EQ(opened.Open(file), 0u);
    EXPECT_FALSE(opened.IsPrivateToUser());
}

TEST(Win32Processes, TheEnvironmentsOverridesAreDropped) {
    // Set as the user's environment would be, in both the system's and the C runtime's copy.
    for (const wchar_t* name :
         {L"SSLKEYLOGFILE", L"OPENSSL_CONF", L"https_proxy", L"ALL_PROXY", L"QUENDLE_KEPT_VALUE"}) {
        // _wputenv_s sets both the C runtime's copy and the process's own environment.
        _wputenv_s(name, L"C:\\x");
    }
    platform::DropEnvironmentOverrides();
    // Variable names on Windows ignore case, so these spellings must find the ones set above in
    // another case.
    for (const char* name : {"SSLKEYLOGFILE", "OPENSSL_CONF", "HTTPS_PROXY", "all_proxy"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::EnvironmentValue(name), "");
        // getenv reads the C runtime's copy, so both copies must have lost the variable.
        EXPECT_EQ(std::getenv(name), nullptr);
    }
    // A name outside the dropped set keeps its value.
    EXPECT_EQ(platform::EnvironmentValue("QUENDLE_KEPT_VALUE"), "C:\\x");
    // Setting an empty value removes the variable again.
    _wputenv_s(L"QUENDLE_KEPT_VALUE", L"");
}

// The machine's WinHTTP setting, as "netsh winhttp set proxy" writes it.
TEST(Win32Network, TheProxyIsTheMachinesWinHttpSetting) {
    const auto setProxy = [](DWORD type, const wchar_t* proxy, const wchar_t* bypass) {
        // WINHTTP_PROXY_INFO holds non-const strings, hence the casts.
        WINHTTP_PROXY_INFO info{type, const_cast<wchar_t*>(proxy), const_cast<wchar_t*>(bypass)};
        return WinHttpSetDefaultProxyConfiguration(&info) != FALSE;
    };
    ASSERT_TRUE(setProxy(WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr));
    // With no proxy set, the answer is an empty setting, not a missing one.
    std::optional<platform::ProxySetting> none = platform::SystemProxy();
    ASSERT_TRUE(none);
    EXPECT_EQ(none->proxy, "");

    ASSERT_TRUE(setProxy(WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                         L"http=127.0.0.1:3128;https=127.0.0.1:3129", L"<local>;*.quendle.test"));
    std::optional<platform::ProxySetting> named = platform::SystemProxy();
    // Reset before the checks, so that a failed assertion does not leave the machine with this
    // proxy.
    EXPECT_TRUE(setProxy(WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->proxy, "http://127.0.0.1:3129");
    // "<local>" is dropped and "*.quendle.test" loses its wildcard prefix.
    EXPECT_EQ(named->bypass, "quendle.test");
}

TEST(Win32Processes, ExecuteProgramPassesTheQuotedPathAndTheArgumentsAsTheyAre) {
    KoreanFolder folder;
    // The blank and the Korean part in the name make quoting and wide conversion necessary.
    const std::string program = folder / "\uc2a4\ud0c0\ud130 copy.exe";
    ASSERT_TRUE(CopyFileW(Wide(platform::ModuleFilePath()).c_str(), Wide(program).c_str(), TRUE));
    const std::string record = folder / "command line.txt";
    // The command line that the copy, started by `start`, records.
    const auto recorded = [&](const std::function<int()>& start) -> std::string {
        // The old record is removed first, so that an earlier child's record cannot pass for this
        // one.
        DeleteFileW(Wide(record).c_str());
        SetEnvironmentVariableW(Wide(kChildRole).c_str(), L"RecordCommandLine");
        SetEnvironmentVariableW(Wide(kChildArgument).c_str(), Wide(record).c_str());
        const int started = start();
        SetEnvironmentVariableW(Wide(kChildRole).c_str(), nullptr);
        SetEnvironmentVariableW(Wide(kChildArgument).c_str(), nullptr);
        // The start functions answer 1 on success. "(not started)" makes any failure show up in
        // the comparison instead of hanging.
        if (started != 1 || !WaitFor([&] { return !Read(record).empty(); }))
            return "(not started)";
        return Read(record);
    };
    // Passed as the copy's arguments, so the copy runs only the recording test.
    const std::string role =
        "--gtest_also_run_disabled_tests --gtest_filter=Win32Child.DISABLED_RecordCommandLine";
    // The quoted part must arrive exactly as written, after the quoted program path.
    const std::string arguments = role + " -q \"a b\"";
    EXPECT_EQ(recorded([&] { return ExecuteProgram(program, arguments); }),
              "\"" + program + "\" " + arguments);

    // A new copy of the starter gets the text after the program name as it is: blanks, tabs and
    // quotes that splitting and joining again would change.
    const std::string text = role + "   quendlegamestarter://a|b|c|d\\\"x y\"\t\t\"|e";
    // The leading "p " stands in the program's place, and erasing it leaves the argument list that
    // goes with the raw text.
    std::vector<std::string> split = platform::SplitCommandLine("p " + text);
    split.erase(split.begin());
    EXPECT_EQ(recorded([&] { return ExecuteProgramWithOwnCommandLine(program, split, text); }),
              "\"" + program + "\" " + text);

    // A held program starts the same way, and stays in place while it does.
    platform::Folder held;
    // The held folder and the file opened beneath it keep the program in place while it starts.
    ASSERT_EQ(held.Open(folder.path()), 0u);
    platform::OpenedFile opened;
    ASSERT_EQ(opened.OpenBeneath(held, "\uc2a4\ud0c0\ud130 copy.exe"), 0u);
    EXPECT_EQ(recorded([&] { return ExecuteOpenedProgram(opened, arguments); }),
              "\"" + program + "\" " + arguments);
    EXPECT_EQ(recorded([&] { return ExecuteOpenedProgramWithOwnCommandLine(opened, split, text); }),
              "\"" + program + "\" " + text);
    // While the program is held, nobody may open it for writing.
    EXPECT_EQ(OpenForWriting(program), 32u);  // SHARING_VIOLATION
    // Renamed through the handle, it starts by its new name.
    ASSERT_EQ(opened.RenameTo(held, "\uc2a4\ud0c0\ud130 copy.exe", "renamed.exe", false), 0u);
    EXPECT_EQ(recorded([&] { return ExecuteOpenedProgram(opened, arguments); }),
              "\"" + (folder / "renamed.exe") + "\" " + arguments);
    opened = platform::OpenedFile();
    // An empty OpenedFile starts nothing and leaves ERROR_INVALID_HANDLE.
    EXPECT_EQ(ExecuteOpenedProgram(opened, ""), 0);
    EXPECT_EQ(platform::GetLastError(), 6u);  // ERROR_INVALID_HANDLE

    // The error numbers of a failed start are the system's.
    EXPECT_EQ(ExecuteProgram(folder / "missing.exe", ""), 0);
    EXPECT_EQ(platform::GetLastError(), 2u);  // ERROR_FILE_NOT_FOUND
    Write(folder / "text.exe", "not a program");
    EXPECT_EQ(ExecuteProgram(folder / "text.exe", ""), 0);
    // A file with no program inside gives ERROR_BAD_EXE_FORMAT, the system's own number.
    EXPECT_EQ(platform::GetLastError(), 193u);  // ERROR_BAD_EXE_FORMAT

    // A batch file would go to cmd.exe, which reads "&" in a value as the start of a command:
    // nothing is started at all.
    const std::string injected = folder / "injected.txt";
    for (const char* name : {"run.bat", "run.cmd"}) {
        Write(folder / name, "@echo off\r\n");
        // The "&" in the argument would split a command if the line went through cmd.exe.
        const std::string arguments = "x&echo.>\"" + injected + "\"";
        EXPECT_EQ(ExecuteProgram(folder / name, arguments), 0) << name;
        EXPECT_EQ(platform::GetLastError(), 193u) << name;
        platform::OpenedFile batch;
        ASSERT_EQ(batch.Open(folder / name), 0u);
        // The held-file form refuses batch files the same way as the path form.
        EXPECT_EQ(ExecuteOpenedProgram(batch, arguments), 0) << name;
        EXPECT_EQ(platform::GetLastError(), 193u) << name;
    }
}

TEST(Win32Processes, OnlyTheProgramRunningTheSameFileIsEnded) {
    KoreanFolder first;
    KoreanFolder second;
    const std::string same = first / "game.exe";
    const std::string namesake = second / "game.exe";
    for (const std::string& copy : {same, namesake})
        ASSERT_TRUE(CopyFileW(Wide(platform::ModuleFilePath()).c_str(), Wide(copy).c_str(), TRUE));
    // Two copies with the same leaf name in different folders, so that only the full path tells
    // them apart.
    HANDLE bystander = StartChild(namesake, "Wait", "");
    HANDLE holder = StartChild(same, "Wait", "");
    ASSERT_NE(bystander, nullptr);
    ASSERT_NE(holder, nullptr);
    // A fixed pause gives both children time to start; nothing here checks that they have.
    Sleep(300);

    platform::EndProgramsRunningFile(same);
    // The process running the named file must end within 10 seconds.
    EXPECT_EQ(WaitForSingleObject(holder, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(holder, &code);
    EXPECT_EQ(code, 0xFFFFFFFFu);
    // A zero timeout answers WAIT_TIMEOUT while the process still runs, so the namesake is
    // untouched.
    EXPECT_EQ(WaitForSingleObject(bystander, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // The file can be replaced now.
    EXPECT_TRUE(platform::RemoveFile(same));

    // The bystander is ended here, since no test ends it otherwise.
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
    // An ordinary file can get a second name, and both names read the same content.
    EXPECT_EQ(platform::LinkFile(folder / "data.bin", folder / "data.link"),
              platform::LinkOutcome::kLinked);
    EXPECT_EQ(Read(folder / "data.link"), "data");

    HANDLE running = StartChild(program, "Wait", "");
    ASSERT_NE(running, nullptr);
    Sleep(300);
    // Ends the child and waits for it, so the folder can be removed after the test.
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
    // The child is ended only after the renames, which happen while it runs.
    end();
}

TEST(Win32Folder, NamesThatWouldLeaveTheFolderAreRefused) {
    KoreanFolder root;
    ASSERT_EQ(platform::CreateFolders(root / "inner\\sub"), 0u);
    Write(root / "inner\\sub\\f.txt", "inside");
    Write(root / "outside.txt", "outside");
    platform::Folder folder;
    // The folder opened is "inner", so outside.txt lies one level above it.
    ASSERT_EQ(folder.Open(root / "inner"), 0u);
    for (const char* name : {"..", "..\\outside.txt", "sub\\..\\..\\outside.txt", "../outside.txt",
                             ".. \\outside.txt", "...\\x", "C:\\Windows", "C:outside.txt",
                             "sub\\f.txt:stream", "NUL", "sub\\con.txt", "COM1.exe"}) {
        platform::Folder beneath;
        // Refused with ACCESS_DENIED whether or not folders may be made, so a refused name never
        // creates anything.
        EXPECT_EQ(beneath.OpenBeneath(folder, name, false), 5u) << name;  // ACCESS_DENIED
        EXPECT_EQ(beneath.OpenBeneath(folder, name, true), 5u) << name;
        platform::OpenedFile file;
        EXPECT_EQ(file.OpenBeneath(folder, name), 5u) << name;
        // A refused open leaves the object closed.
        EXPECT_FALSE(file.IsOpen()) << name;
        EXPECT_FALSE(folder.Contains(name)) << name;
    }

    // Leading separators stay beneath too, as they did joined to the folder's path.
    for (const char* name : {"\\sub\\f.txt", "/sub/f.txt", "\\\\sub\\f.txt"}) {
        platform::OpenedFile file;
        ASSERT_EQ(file.OpenBeneath(folder, name), 0u) << name;
        EXPECT_EQ(file.ReadAll(100), "inside") << name;
    }
    platform::OpenedFile notAtTheRoot;
    // A leading separator looks in the folder, where outside.txt is absent, so the answer is
    // FILE_NOT_FOUND, not the file above.
    EXPECT_EQ(notAtTheRoot.OpenBeneath(folder, "\\outside.txt"), 2u);  // FILE_NOT_FOUND

    // A part ending in a dot or blank would be one file here and another by its path.
    for (const char* name : {"sub\\f.txt.", "sub \\f.txt", "sub\\f.txt "}) {
        platform::OpenedFile file;
        EXPECT_EQ(file.OpenBeneath(folder, name), 123u) << name;  // ERROR_INVALID_NAME
        EXPECT_FALSE(folder.Contains(name)) << name;
    }

    // Leaf operations take one part of a name.
    for (const char* leaf : {"sub\\f.txt", "sub/f.txt", "", "."}) {
        // Leaf operations take exactly one part: several parts, an empty name or "." give
        // ERROR_INVALID_PARAMETER.
        EXPECT_EQ(folder.RemoveFile(leaf), 87u) << leaf;  // ERROR_INVALID_PARAMETER
        EXPECT_EQ(folder.RenameOver(leaf, "moved"), 87u) << leaf;
        EXPECT_EQ(folder.RenameNoReplace("moved", leaf), 87u) << leaf;
        platform::File file;
        EXPECT_EQ(file.OpenForAppend(folder, leaf, false), 87u) << leaf;
    }
    // ".." is one part but leaves the folder, so it is ACCESS_DENIED rather than a parameter
    // error.
    EXPECT_EQ(folder.RemoveFile(".."), 5u);
    EXPECT_EQ(folder.RenameOver("sub", "..\\x"), 5u);
    // None of the refused calls moved or removed anything, inside or outside.
    EXPECT_EQ(Read(root / "inner\\sub\\f.txt"), "inside");
    EXPECT_EQ(Read(root / "outside.txt"), "outside");
}

TEST(Win32Folder, NamesArePartsBeneathTheFolder) {
    KoreanFolder root;
    const std::string game = "\uac8c\uc784";
    ASSERT_EQ(platform::CreateFolders(root / (game + "\\bin")), 0u);
    Write(root / (game + "\\bin\\start.dat"), "data");
    platform::Folder folder;
    ASSERT_EQ(folder.Open(root.path()), 0u);
    // The folder's path is the path it was opened by.
    EXPECT_EQ(folder.path(), root.path());

    // Either separator, empty and "." parts dropped, case as the file system has it.
    for (const std::string& name :
         {game + "\\bin\\start.dat", game + "/bin/start.dat",
          ".\\" + game + "\\\\bin\\.\\start.dat", game + "\\BIN\\Start.DAT"}) {
        platform::OpenedFile file;
        ASSERT_EQ(file.OpenBeneath(folder, name), 0u) << name;
        EXPECT_EQ(file.ReadAll(100), "data") << name;
        EXPECT_TRUE(folder.Contains(name)) << name;
    }
    {
        platform::OpenedFile file;
        ASSERT_EQ(file.OpenBeneath(folder, "./" + game + "/bin/start.dat"), 0u);
        // The path comes back with backslashes and without the "." parts.
        EXPECT_EQ(file.path(), root / (game + "\\bin\\start.dat"));
    }
    EXPECT_EQ(folder.PathOf(game + "/bin"), root / (game + "\\bin"));
    // An empty name is the folder itself.
    EXPECT_EQ(folder.PathOf(""), root.path());

    // The error numbers a path would give.
    struct Missing {
        std::string name;
        uint32_t file;    // opening it as a file
        uint32_t folder;  // opening it as a folder
    };
    for (const Missing& missing : std::vector<Missing>{
             {game + "\\bin\\missing.dat", 2, 2},    // FILE_NOT_FOUND
             {game + "\\missing\\start.dat", 3, 3},  // PATH_NOT_FOUND
             {game + "\\bin\\start.dat\\x", 3, 3},   // a file on the way
             {game + "\\bin", 5, 0},                 // ACCESS_DENIED: a folder is no file
             {game + "\\bin\\start.dat", 0, 267},    // ERROR_DIRECTORY: a file is no folder
         }) {
        platform::OpenedFile opened;
        EXPECT_EQ(opened.OpenBeneath(folder, missing.name), missing.file) << missing.name;
        platform::Folder beneath;
        EXPECT_EQ(beneath.OpenBeneath(folder, missing.name, false), missing.folder) << missing.name;
    }
    EXPECT_FALSE(folder.Contains(game + "\\missing"));
    EXPECT_FALSE(folder.Contains(game + "\\bin\\start.dat\\x"));
    // An empty name is the folder itself, not an entry inside it.
    EXPECT_FALSE(folder.Contains(""));  // the folder is no entry of its own

    // Folders beneath are made on request, and open as the folder they are.
    platform::Folder made;
    // Without making, a missing level gives PATH_NOT_FOUND; with it, every level is made,
    // whichever separator is used.
    EXPECT_EQ(made.OpenBeneath(folder, game + "\\save/slot 1", false), 3u);
    ASSERT_EQ(made.OpenBeneath(folder, game + "\\save/slot 1", true), 0u);
    EXPECT_EQ(made.path(), root / (game + "\\save\\slot 1"));
    EXPECT_TRUE(fs::is_directory(fs::path(Wide(root / (game + "\\save\\slot 1")))));
    platform::Folder again;
    // An empty name opens the same folder again.
    ASSERT_EQ(again.OpenBeneath(made, "", false), 0u);
    EXPECT_EQ(again.path(), made.path());
    // The folder a name is opened beneath may be the object itself.
    ASSERT_EQ(again.OpenBeneath(again, ".", false), 0u);
    EXPECT_EQ(again.path(), made.path());

    platform::Folder byPath;
    EXPECT_EQ(byPath.Open(root / "new\\deeper"), 3u);
    // The second argument makes the missing levels, as OpenBeneath's does.
    ASSERT_EQ(byPath.Open(root / "new\\deeper", true), 0u);
    EXPECT_TRUE(byPath.IsOpen());
    EXPECT_EQ(byPath.Open(root / (game + "\\bin\\start.dat")), 267u);
    // A failed Open leaves the object closed, even though it held a folder before.
    EXPECT_FALSE(byPath.IsOpen());
    // The closed object can be opened again beneath another folder.
    EXPECT_EQ(byPath.OpenBeneath(folder, game, false), 0u);
    EXPECT_EQ(byPath.path(), root / game);
}

TEST(Win32Folder, LinksOnTheWayAndAtTheEndAreRefused) {
    KoreanFolder root;
    ASSERT_EQ(platform::CreateFolders(root / "real"), 0u);
    Write(root / "real\\f.txt", "behind the link");
    Write(root / "outside.txt", "outside");
    // MakeLink may fail for either kind, so each part below runs only for the kind that was made.
    const bool folderLink = MakeLink(root / "dlink", root / "real", true);
    const bool fileLink = MakeLink(root / "flink", root / "outside.txt", false);
    if (!folderLink && !fileLink)
        GTEST_SKIP() << "no reparse point can be made here";
    platform::Folder folder;
    ASSERT_EQ(folder.Open(root.path()), 0u);
    if (folderLink) {
        platform::Folder beneath;
        EXPECT_EQ(beneath.OpenBeneath(folder, "dlink", false), 5u);
        // The link is refused on the way too, and nothing is made behind it.
        EXPECT_EQ(beneath.OpenBeneath(folder, "dlink\\made", true), 5u);
        EXPECT_FALSE(platform::PathExists(root / "real\\made"));
        platform::OpenedFile file;
        EXPECT_EQ(file.OpenBeneath(folder, "dlink\\f.txt"), 5u);
        EXPECT_FALSE(folder.Contains("dlink\\f.txt"));
        // The link is an entry of its own, counts as no program, and is not removed through
        // RemoveFile.
        EXPECT_TRUE(folder.Contains("dlink"));
        EXPECT_TRUE(folder.HoldsNonProgram("dlink"));
        EXPECT_EQ(folder.RemoveFile("dlink"), 5u);
        // Writing at the link's name replaces the link, never what it leads to.
        platform::File written;
        // OpenForAppend at the link's name makes a new file in the link's place.
        ASSERT_EQ(written.OpenForAppend(folder, "dlink", false), 0u);
        EXPECT_EQ(written.Append("new"), 0u);
        written.Close();
        EXPECT_EQ(Read(root / "dlink"), "new");
        EXPECT_EQ(Read(root / "real\\f.txt"), "behind the link");
    }
    if (fileLink) {
        platform::OpenedFile file;
        EXPECT_EQ(file.OpenBeneath(folder, "flink"), 5u);
        // The link is refused by path as well as beneath the folder.
        EXPECT_EQ(file.Open(root / "flink"), 5u);
        EXPECT_TRUE(folder.Contains("flink"));
        EXPECT_TRUE(folder.HoldsNonProgram("flink"));
        EXPECT_EQ(folder.RenameOver("flink", "moved"), 5u);
        // A link gets no second name and is not moved over another name.
        EXPECT_EQ(folder.Link("flink", "second"), platform::LinkOutcome::kFailed);
        platform::File written;
        ASSERT_EQ(written.OpenForAppend(folder, "flink", false), 0u);
        EXPECT_EQ(written.Append("new"), 0u);
        written.Close();
        EXPECT_EQ(Read(root / "flink"), "new");
        EXPECT_EQ(Read(root / "outside.txt"), "outside");
        // The link goes itself.
        ASSERT_TRUE(MakeLink(root / "flink2", root / "outside.txt", false));
        // Removing a file link removes only the link.
        EXPECT_EQ(folder.RemoveFile("flink2"), 0u);
        EXPECT_FALSE(platform::PathExists(root / "flink2"));
        EXPECT_EQ(Read(root / "outside.txt"), "outside");
    }
}

TEST(Win32Folder, LeafOperations) {
    KoreanFolder root;
    platform::Folder folder;
    ASSERT_EQ(folder.Open(root.path()), 0u);
    ASSERT_TRUE(
        CopyFileW(Wide(platform::ModuleFilePath()).c_str(), Wide(root / "game.exe").c_str(), TRUE));
    Write(root / "new.part", "new");
    Write(root / "old.dat", "old");
    ASSERT_EQ(platform::CreateFolders(root / "sub"), 0u);

    EXPECT_EQ(folder.RenameOver("new.part", "old.dat"), 0u);
    // RenameOver replaced the target, and the source is gone.
    EXPECT_EQ(Read(root / "old.dat"), "new");
    EXPECT_FALSE(platform::PathExists(root / "new.part"));
    EXPECT_EQ(folder.RenameOver("new.part", "old.dat"), 2u);  // FILE_NOT_FOUND
    Write(root / "second.dat", "second");
    // RenameNoReplace does not replace the existing name.
    EXPECT_EQ(folder.RenameNoReplace("second.dat", "old.dat"), 183u);  // ALREADY_EXISTS
    EXPECT_EQ(folder.RenameNoReplace("second.dat", "third.dat"), 0u);
    EXPECT_EQ(Read(root / "third.dat"), "second");
    // A folder moves too, without replacing.
    EXPECT_EQ(folder.RenameNoReplace("sub", "moved sub"), 0u);
    EXPECT_TRUE(fs::is_directory(fs::path(Wide(root / "moved sub"))));
    // A folder is not moved over a file.
    EXPECT_EQ(folder.RenameOver("moved sub", "old.dat"), 5u);

    EXPECT_EQ(folder.Link("third.dat", "fourth.dat"), platform::LinkOutcome::kLinked);
    EXPECT_EQ(Read(root / "fourth.dat"), "second");
    // An existing target name makes the link fail with ERROR_ALREADY_EXISTS.
    EXPECT_EQ(folder.Link("third.dat", "old.dat"), platform::LinkOutcome::kFailed);
    EXPECT_EQ(platform::GetLastError(), 183u);
    // A program file gets no second name even when it is not running, with ERROR_NOT_SUPPORTED.
    EXPECT_EQ(folder.Link("game.exe", "game.e__"), platform::LinkOutcome::kUnsupported);
    EXPECT_EQ(platform::GetLastError(), 50u);  // ERROR_NOT_SUPPORTED
    EXPECT_FALSE(platform::PathExists(root / "game.e__"));

    EXPECT_EQ(folder.RemoveFile("fourth.dat"), 0u);
    EXPECT_FALSE(platform::PathExists(root / "fourth.dat"));
    EXPECT_EQ(folder.RemoveFile("fourth.dat"), 2u);
    // RemoveFile does not remove folders.
    EXPECT_EQ(folder.RemoveFile("moved sub"), 5u);

    struct Held {
        const char* leaf;
        bool nonProgram;
    };
    for (const Held& held : {Held{"game.exe", false}, Held{"old.dat", true},
                             Held{"moved sub", true}, Held{"missing.exe", false}}) {
        // A missing name answers false, the same as a program.
        EXPECT_EQ(folder.HoldsNonProgram(held.leaf), held.nonProgram) << held.leaf;
    }

    EXPECT_TRUE(folder.IsWritable());
    // Four entries remain: game.exe, old.dat, third.dat and "moved sub"; the other names were
    // moved, removed or never made.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(Wide(root.path()))), {}), 4);
    EXPECT_GT(folder.AvailableSpace().value_or(0), 0u);
    EXPECT_EQ(folder.Sync(), 0u);
    const std::wstring before = fs::current_path().wstring();
    // Changing the current folder affects the whole process; it is restored at once, since a
    // folder in use as the current one cannot be removed.
    EXPECT_EQ(folder.MakeCurrent(), 0u);
    EXPECT_EQ(Narrow(fs::current_path().wstring()), root.path());
    fs::current_path(before);

    platform::Folder closed;
    // A closed folder answers ERROR_INVALID_HANDLE and is not writable.
    EXPECT_EQ(closed.RemoveFile("old.dat"), 6u);  // INVALID_HANDLE
    EXPECT_FALSE(closed.IsWritable());
}

TEST(Win32OpenedFile, NobodyElseWritesRenamesOrRemovesAHeldFile) {
    KoreanFolder root;
    const std::string path = root / "\ub2e4\uc6b4\ub85c\ub4dc.ex_";
    const std::string intruder = root / "intruder.exe";
    const std::string aside = root / "aside.exe";
    struct Attempt {
        const char* what;
        std::function<DWORD()> run;
        DWORD whileHeld;
    };
    // Each attempt comes with the error expected while the file is held.
    const std::vector<Attempt> attempts = {
        {"write", [&] { return OpenForWriting(path); }, 32},  // SHARING_VIOLATION
        {"delete", [&] { return Outcome(DeleteFileW(Wide(path).c_str())); }, 32},
        {"rename away",
         [&] { return Outcome(MoveFileExW(Wide(path).c_str(), Wide(aside).c_str(), 0)); }, 32},
        {"replace",
         [&] {
             return Outcome(MoveFileExW(Wide(intruder).c_str(), Wide(path).c_str(),
                                        MOVEFILE_REPLACE_EXISTING));
         },
         5},  // ACCESS_DENIED: the name is in use
    };
    // The same holds whether the file is opened by path or beneath a folder.
    for (const bool byFolder : {false, true}) {
        Write(path, "checked");
        platform::Folder folder;
        ASSERT_EQ(folder.Open(root.path()), 0u);
        platform::OpenedFile held;
        ASSERT_EQ(
            byFolder ? held.OpenBeneath(folder, "\ub2e4\uc6b4\ub85c\ub4dc.ex_") : held.Open(path),
            0u);
        for (const Attempt& attempt : attempts) {
            // The intruder is written again before each attempt, so every attempt starts the same
            // way.
            Write(intruder, "unsigned");
            EXPECT_EQ(attempt.run(), attempt.whileHeld)
                << attempt.what << " by folder " << byFolder;
        }
        EXPECT_EQ(held.ReadAll(100), "checked");
        EXPECT_EQ(Read(path), "checked");
        // Nor can the folder it was opened from go away.
        EXPECT_EQ(Outcome(MoveFileExW(Wide(root.path()).c_str(),
                                      Wide(root.path() + " moved").c_str(), 0)),
                  32u);
        // Assigning empty objects closes the handles: the file first, then the folder.
        held = platform::OpenedFile();
        folder = platform::Folder();
        for (const Attempt& attempt : attempts) {
            Write(path, "checked");
            Write(intruder, "unsigned");
            // With aside removed, a rename away finds a free name.
            DeleteFileW(Wide(aside).c_str());
            // Once closed, every attempt succeeds, so the refusals above came from the holder.
            EXPECT_EQ(attempt.run(), 0u) << attempt.what << " once closed";
        }
    }
}

TEST(Win32OpenedFile, ReadsAndTellsTheHeldFile) {
    KoreanFolder root;
    ASSERT_TRUE(
        CopyFileW(Wide(platform::ModuleFilePath()).c_str(), Wide(root / "game.exe").c_str(), TRUE));
    std::string elf =
        "\x7f"
        "ELF"
        "\x02\x01";
    elf.resize(64, '\0');
    Write(root / "linux", elf);
    Write(root / "notes.txt", "0123456789");
    platform::Folder folder;
    ASSERT_EQ(folder.Open(root.path()), 0u);

    struct Kind {
        const char* leaf;
        bool program;
        bool elf;
    };
    for (const Kind& kind : {Kind{"game.exe", true, false}, Kind{"linux", true, true},
                             Kind{"notes.txt", false, false}}) {
        platform::OpenedFile file;
        ASSERT_EQ(file.OpenBeneath(folder, kind.leaf), 0u) << kind.leaf;
        // The copy of this program and the ELF file are programs, and only the ELF file is ELF.
        EXPECT_EQ(file.IsProgram(), kind.program) << kind.leaf;
        EXPECT_EQ(file.IsElfProgram(), kind.elf) << kind.leaf;
    }

    platform::OpenedFile file;
    ASSERT_EQ(file.Open(root / "notes.txt"), 0u);
    EXPECT_EQ(file.path(), root / "notes.txt");
    EXPECT_EQ(file.Size(), 10u);
    EXPECT_EQ(file.ReadAll(10), "0123456789");
    // The limit is a size in bytes: a 10-byte file over a 9-byte limit is refused whole with
    // ERROR_FILE_TOO_LARGE, not cut.
    EXPECT_EQ(file.ReadAll(9), std::nullopt);
    EXPECT_EQ(platform::GetLastError(), 223u);  // ERROR_FILE_TOO_LARGE
    char part[4] = {};
    // Bytes 6 to 9 fit in 10; offset 8 would need 12, so that read fails.
    EXPECT_TRUE(file.ReadAt(6, part, 4));
    EXPECT_EQ(std::string(part, 4), "6789");
    EXPECT_FALSE(file.ReadAt(8, part, 4));
    EXPECT_TRUE(file.IsPrivateToUser());
    EXPECT_TRUE(file.AddExecutePermission());
    EXPECT_TRUE(file.Sync());

    // One holder at a time: each keeps the other's DELETE access out.
    platform::OpenedFile same;
    // While file holds notes.txt, a second holder by another letter case is refused with
    // SHARING_VIOLATION.
    EXPECT_EQ(same.OpenBeneath(folder, "NOTES.TXT"), 32u);  // SHARING_VIOLATION
    // The same file by whatever name; another file is another.
    const platform::FileIdentity identity = file.Identity();
    // Assigning an empty object releases the file, so that the second open can succeed.
    file = platform::OpenedFile();
    ASSERT_EQ(same.OpenBeneath(folder, "NOTES.TXT"), 0u);
    EXPECT_EQ(same.Identity(), identity);
    // After the move, file holds the handle that same had.
    file = std::move(same);
    platform::OpenedFile other;
    ASSERT_EQ(other.OpenBeneath(folder, "linux"), 0u);
    EXPECT_NE(other.Identity(), file.Identity());
    BY_HANDLE_FILE_INFORMATION info{};
    // Only attributes are asked for, with full sharing, so this open succeeds next to the holder.
    HANDLE named = CreateFileW(Wide(root / "notes.txt").c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(named, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(GetFileInformationByHandle(named, &info));
    CloseHandle(named);
    EXPECT_EQ(file.Identity().volume, info.dwVolumeSerialNumber);
    // The index joins two 32-bit halves: high 1 and low 2 give 0x100000002.
    EXPECT_EQ(file.Identity().index, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);

    // The mapping is of the very file held.
    platform::MappedFile mapped;
    // The mapping is made from the held handle rather than from the path.
    ASSERT_EQ(mapped.Open(file), 0u);
    EXPECT_EQ(std::string(mapped.bytes().begin(), mapped.bytes().end()), "0123456789");
    uint8_t block[3];
    EXPECT_TRUE(mapped.ReadAt(2, block));
    EXPECT_EQ(std::string(block, block + 3), "234");
    // An empty OpenedFile gives ERROR_INVALID_HANDLE.
    EXPECT_EQ(mapped.Open(platform::OpenedFile()), 6u);  // INVALID_HANDLE

    // A folder, a missing file and the NUL device are each refused, and the object stays closed.
    for (const std::string& path : {root.path(), root / "missing.exe", std::string("NUL")}) {
        platform::OpenedFile refused;
        EXPECT_NE(refused.Open(path), 0u) << path;
        EXPECT_FALSE(refused.IsOpen()) << path;
    }
    platform::OpenedFile refused;
    EXPECT_EQ(refused.Open(root.path()), 5u);
    EXPECT_EQ(refused.Open(root / "missing.exe"), 2u);
    // An empty name opens nothing, with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(refused.OpenBeneath(folder, ""), 87u);  // ERROR_INVALID_PARAMETER
}

TEST(Win32OpenedFile, RenameToMovesTheHeldFile) {
    KoreanFolder root;
    platform::Folder folder;
    ASSERT_EQ(folder.Open(root.path()), 0u);
    struct Case {
        const char* what;
        bool targetThere;
        bool replace;
        uint32_t error;
    };
    for (const Case& test : {Case{"to a free name", false, false, 0},
                             Case{"not over a file", true, false, 183},  // ALREADY_EXISTS
                             Case{"over a file", true, true, 0}}) {
        // Each case starts with the source present and the target present only where asked.
        Write(root / "update.ex_", "checked");
        DeleteFileW(Wide(root / "update.exe").c_str());
        if (test.targetThere)
            Write(root / "update.exe", "old");
        platform::OpenedFile held;
        ASSERT_EQ(held.OpenBeneath(folder, "update.ex_"), 0u);
        EXPECT_EQ(held.RenameTo(folder, "update.ex_", "update.exe", test.replace), test.error)
            << test.what;
        const bool moved = test.error == 0;
        // path() follows the file to its new name, and stays put when the rename fails.
        EXPECT_EQ(held.path(), root / (moved ? "update.exe" : "update.ex_")) << test.what;
        EXPECT_EQ(platform::PathExists(root / "update.ex_"), !moved) << test.what;
        EXPECT_EQ(Read(root / "update.exe"), moved ? "checked" : "old") << test.what;
        // Still held at its new name.
        EXPECT_EQ(OpenForWriting(held.path()), 32u) << test.what;
    }

    // A name that is not the held file's own is no name to rename it by.
    Write(root / "a.ex_", "a");
    Write(root / "b.ex_", "b");
    platform::OpenedFile held;
    ASSERT_EQ(held.OpenBeneath(folder, "a.ex_"), 0u);
    // b.ex_ exists but is not the held file, so it is treated like a missing name.
    EXPECT_EQ(held.RenameTo(folder, "b.ex_", "c.exe", false), 2u);
    EXPECT_EQ(held.RenameTo(folder, "missing.ex_", "c.exe", false), 2u);
    // A target that leaves the folder is refused with ACCESS_DENIED.
    EXPECT_EQ(held.RenameTo(folder, "a.ex_", "..\\c.exe", false), 5u);
    EXPECT_FALSE(platform::PathExists(root / "c.exe"));
    // The failed renames leave the held file's path unchanged.
    EXPECT_EQ(held.path(), root / "a.ex_");
}

TEST(Win32Files, AppendBeneathAFolder) {
    KoreanFolder root;
    platform::Folder folder;
    ASSERT_EQ(folder.Open(root.path()), 0u);
    const std::string leaf = "\ud30c\uc77c.part";
    platform::File file;
    ASSERT_EQ(file.OpenForAppend(folder, leaf, false), 0u);
    EXPECT_EQ(file.Append("abc"), 0u);
    // Nobody else writes it meanwhile.
    EXPECT_EQ(OpenForWriting(root / leaf), 32u);
    file.Close();
    ASSERT_EQ(file.OpenForAppend(folder, leaf, false), 0u);
    EXPECT_EQ(file.size(), 3u);
    EXPECT_EQ(file.Append("de"), 0u);
    EXPECT_EQ(file.Flush(), 0u);
    // The identity is kept, so it can be compared with an open by name after the file is closed.
    const platform::FileIdentity written = file.Identity();
    file.Close();
    EXPECT_EQ(Read(root / leaf), "abcde");
    platform::OpenedFile opened;
    ASSERT_EQ(opened.OpenBeneath(folder, leaf), 0u);
    EXPECT_EQ(opened.Identity(), written);
    opened = platform::OpenedFile();

    // Afresh is a new file, not the old one emptied. (The old one keeps a second name, so that
    // its file index cannot go to the new one.)
    ASSERT_EQ(folder.Link(leaf, "kept"), platform::LinkOutcome::kLinked);
    ASSERT_EQ(file.OpenForAppend(folder, leaf, true), 0u);
    EXPECT_EQ(file.size(), 0u);
    EXPECT_NE(file.Identity(), written);
    file.Close();
    EXPECT_EQ(Read(root / leaf), "");
    EXPECT_EQ(Read(root / "kept"), "abcde");

    // A file with a second name is replaced, never continued; a folder is refused.
    Write(root / "game.part", "elsewhere");
    ASSERT_EQ(folder.Link("game.part", "other"), platform::LinkOutcome::kLinked);
    ASSERT_EQ(file.OpenForAppend(folder, "game.part", false), 0u);
    EXPECT_EQ(file.size(), 0u);
    EXPECT_EQ(file.Append("new"), 0u);
    file.Close();
    EXPECT_EQ(Read(root / "game.part"), "new");
    EXPECT_EQ(Read(root / "other"), "elsewhere");
    ASSERT_EQ(platform::CreateFolders(root / "sub"), 0u);
    // A folder is refused with ACCESS_DENIED; a closed Folder gives ERROR_INVALID_HANDLE.
    EXPECT_EQ(file.OpenForAppend(folder, "sub", false), 5u);
    EXPECT_EQ(file.OpenForAppend(platform::Folder(), "x", false), 6u);
}

TEST(Win32Processes, ModulePathAndEnvironment) {
    const std::string path = platform::ModuleFilePath();
    EXPECT_TRUE(path.ends_with(".exe")) << path;
    // The module folder is the path without its last separator and leaf.
    EXPECT_EQ(platform::ModuleFolder(), path.substr(0, path.find_last_of('\\')));
    SetEnvironmentVariableW(L"QUENDLE_TEST_VALUE", L"\ud55c\uae00");
    EXPECT_EQ(platform::EnvironmentValue("QUENDLE_TEST_VALUE"), "\ud55c\uae00");
    SetEnvironmentVariableW(L"QUENDLE_TEST_VALUE", nullptr);
    // An unset variable reads as an empty string.
    EXPECT_EQ(platform::EnvironmentValue("QUENDLE_TEST_VALUE"), "");
}

TEST(Win32Errors, TheLastErrorIsTheSystemsAndPerThread) {
    platform::SetLastError(5);
    // platform::SetLastError sets the system's own last error.
    EXPECT_EQ(::GetLastError(), 5u);
    EXPECT_FALSE(platform::RemoveFile("Z:\\no such folder\\x"));
    EXPECT_EQ(platform::GetLastError(), 3u);  // ERROR_PATH_NOT_FOUND
    EXPECT_FALSE(platform::ChangeCurrentFolder("Z:\\no such folder"));
    // A missing folder as the current folder gives ERROR_FILE_NOT_FOUND, not PATH_NOT_FOUND.
    EXPECT_EQ(platform::GetLastError(), 2u);
}

TEST(Win32Machine, FactsComeFromTheSystem) {
    const platform::TimeBasedUuid a = platform::NewTimeBasedUuid();
    const platform::TimeBasedUuid b = platform::NewTimeBasedUuid();
    EXPECT_NE(a.bytes, b.bytes);
    EXPECT_EQ(a.bytes[6] >> 4, 1);  // version 1: time-based
    // The last six bytes, the node part, are the same for both calls on the same machine.
    EXPECT_TRUE(std::equal(a.bytes.begin() + 10, a.bytes.end(), b.bytes.begin() + 10));

    const std::vector<platform::FixedDrive> drives = platform::ListFixedDriveMounts({});
    ASSERT_FALSE(drives.empty());
    // The first drive comes in lower case and holds the system.
    EXPECT_EQ(drives.front().mountPoint, "c:\\");
    EXPECT_TRUE(drives.front().holdsSystem);
    EXPECT_TRUE(platform::ReadVolumeSerial({}, drives.front()).has_value());

    const std::optional<platform::OsVersion> os = platform::ReadOsVersion({});
    ASSERT_TRUE(os.has_value());
    EXPECT_FALSE(os->productName.empty());
    EXPECT_FALSE(os->build.empty());
    EXPECT_TRUE(os->wide);
    // The machine's memory is read from the system and is never 0 here.
    EXPECT_GT(platform::ReadTotalMemoryBytes(), 0u);
    EXPECT_TRUE(platform::ReadHardwareIdFields({}, 259).empty());

    const auto roots =
        platform::SystemRootCertificates(platform::RootPurpose::kServerAuthentication);
    ASSERT_TRUE(roots.has_value());
    ASSERT_FALSE(roots->empty());
    for (const std::string& der : *roots)
        EXPECT_EQ(static_cast<uint8_t>(der.at(0)), 0x30);  // a DER sequence
    // A machine without the store distrusts nothing; one with it hands over certificates.
    std::vector<std::string> distrusted{"from before"};
    EXPECT_EQ(platform::DistrustedCertificates(distrusted), 0u);
    for (const std::string& der : distrusted)
        EXPECT_EQ(static_cast<uint8_t>(der.at(0)), 0x30);
}

TEST(Win32ProgressWindow, ShowsTheBarAndGoesAwayOnClose) {
    platform::ProgressWindow window;
    // Without a desktop to show a window on, the test skips.
    if (!window.Open("\ub2e4\uc6b4\ub85c\ub4dc", "\uc900\ube44 \uc911"))
        GTEST_SKIP() << "no desktop to show a window on";
    // The window is found by its class and its title.
    HWND shown = FindWindowW(L"QuendleGameStarterProgress", L"\ub2e4\uc6b4\ub85c\ub4dc");
    ASSERT_NE(shown, nullptr);
    // The bar is a child of the window.
    HWND bar = FindWindowExW(shown, nullptr, PROGRESS_CLASSW, nullptr);
    ASSERT_NE(bar, nullptr);
    window.Update(40, "40%");
    // Polled, since the new position need not show at once.
    EXPECT_TRUE(WaitFor([&] { return SendMessageW(bar, PBM_GETPOS, 0, 0) == 40; }));
    window.Update(250, "");
    // A value over 100 shows as 100.
    EXPECT_TRUE(WaitFor([&] { return SendMessageW(bar, PBM_GETPOS, 0, 0) == 100; }));
    window.Close();
    EXPECT_FALSE(window.IsOpen());
    // After Close the object is closed and the window is gone.
    EXPECT_FALSE(IsWindow(shown));
}

TEST(Win32Deployment, TheMachineFileCountsOnlyWhenAnAdministratorOwnsIt) {
    const std::string programData = platform::EnvironmentValue("ProgramData");
    ASSERT_FALSE(programData.empty());
    const std::string folder = programData + "\\QuendleGameStarter";
    const std::string file = folder + "\\deployment.json";
    // If a real deployment file is installed, the test skips so that it is not touched.
    if (platform::PathExists(file))
        GTEST_SKIP() << "a deployment file is installed on this machine";
    EXPECT_EQ(platform::SystemDeploymentFile(), file);  // looked for, not there
    ASSERT_EQ(platform::CreateFolders(folder), 0u);
    Write(file, "{}");
    const auto removeAll = [&] {
        // Removes the file and then its folder, since RemoveDirectoryW removes only empty folders.
        DeleteFileW(Wide(file).c_str());
        RemoveDirectoryW(Wide(folder).c_str());
    };
    const auto giveTo = [](const std::string& path, WELL_KNOWN_SID_TYPE owner) {
        BYTE sid[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof sid;
        std::wstring wide = Wide(path);
        // Sets only the owner; the access list is left as it is.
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
        // The owner SID points into the descriptor, so freeing the descriptor frees both.
        LocalFree(descriptor);
        return kept;
    };
    // If the owner does not stick, the test cleans up and skips.
    if (!giveTo(folder, WinBuiltinAdministratorsSid) ||
        !giveTo(file, WinBuiltinAdministratorsSid)) {
        removeAll();
        GTEST_SKIP() << "files keep no owner of their own here";
    }
    // With administrators owning the folder and the file, the file counts.
    EXPECT_EQ(platform::SystemDeploymentFile(), file);
    // As if a user had put the file there.
    ASSERT_TRUE(giveTo(file, WinBuiltinUsersSid));
    // Once users own the file, it does not count and the answer is empty.
    EXPECT_EQ(platform::SystemDeploymentFile(), "");
    removeAll();
}
