/*
 * Windows process and environment services: ending programs that run a given file, locating the
 * running executable, reading and clearing environment variables, searching for programs, sleeping
 * and tick counts. Ending programs compares file identity (volume serial and file index) and the
 * owner's SID, with the executable name only filtering the process snapshot. Answers of unknown
 * length come from win32::FillGrowing, to which each caller hands a lambda that fills a buffer of
 * a given size.
 */
#include "platform/process.h"

#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/text.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

// Splits at the last slash or backslash; a path with neither comes back whole, and "a\b/c.exe"
// gives "c.exe".
std::string FileName(const std::string& path) {
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// What a file is, whatever its name: its volume and its number there.
struct FileIdentity {
    // Two identities are equal only when volume serial, high index and low index all match.
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> IdentityOf(const std::wstring& path) {
    // Attribute access alone with every share mode, so a file that is running or held open by
    // others can still be identified; a failed open or query gives nullopt.
    win32::UniqueHandle file = win32::Adopt(CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!file || !GetFileInformationByHandle(file.get(), &info))
        return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::wstring ProcessImagePath(HANDLE process) {
    return win32::FillGrowing([process](wchar_t* buffer, DWORD size) -> DWORD {
        // A too-small buffer is reported by returning `size`, the same answer GetModuleFileNameW
        // gives when it truncates; other failures return 0.
        DWORD length = size;
        if (!QueryFullProcessImageNameW(process, 0, buffer, &length))
            return ::GetLastError() == ERROR_INSUFFICIENT_BUFFER ? size : 0;
        return length;
    });
}

// The user a process runs as; empty when it cannot be asked.
std::vector<BYTE> ProcessUser(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    win32::UniqueHandle owned(token);
    DWORD size = 0;
    // The first call only reports the needed size and is expected to fail; a size of 0 means the
    // query itself failed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size))
        return {};
    return user;
}

// An empty answer on either side gives false, so a process whose owner cannot be read is never
// treated as our own.
bool IsOwnProcess(HANDLE process) {
    const std::vector<BYTE> own = ProcessUser(GetCurrentProcess());
    const std::vector<BYTE> other = ProcessUser(process);
    return !own.empty() && !other.empty() &&
           EqualSid(reinterpret_cast<const TOKEN_USER*>(own.data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(other.data())->User.Sid);
}

}  // namespace

// Nothing happens when the file's identity cannot be read. A process is ended only when its
// upper-cased executable name matches, it opens for query and terminate, it runs as this user and
// its image path identifies as the same file; termination is not waited on.
void EndProgramsRunningFile(const std::string& path) {
    const std::optional<FileIdentity> wanted = IdentityOf(win32::Wide(path));
    if (!wanted)
        return;
    const std::string wantedName = AsciiUpper(FileName(path));
    win32::UniqueHandle snapshot = win32::Adopt(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        // The name narrows the walk; the owner and the file itself decide.
        if (AsciiUpper(win32::Narrow(entry.szExeFile)) != wantedName)
            continue;
        // Processes that cannot be opened with these rights are skipped without error.
        win32::UniqueHandle process(OpenProcess(
            PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
        if (process && IsOwnProcess(process.get()) &&
            IdentityOf(ProcessImagePath(process.get())) == wanted) {
            TerminateProcess(process.get(), 0xFFFFFFFF);
        }
    }
}

void IgnoreFileSizeSignal() {
    // Windows reports a write past a limit as an error of the write.
}

std::string ModuleFilePath() {
    return win32::Narrow(win32::FillGrowing(
        [](wchar_t* buffer, DWORD size) { return GetModuleFileNameW(nullptr, buffer, size); }));
}

// "C:\games\starter.exe" gives "C:\games"; a path with no separator gives "".
std::string ModuleFolder() {
    const std::string path = ModuleFilePath();
    const size_t separator = path.find_last_of("/\\");
    if (separator == std::string::npos)
        return "";
    // "C:\starter.exe" lives in "C:\".
    return separator == 2 && path[1] == ':' ? path.substr(0, 3) : path.substr(0, separator);
}

// The command line as the system holds it, program name and quoting included, unparsed.
std::string ProgramCommandLine() {
    return win32::Narrow(GetCommandLineW());
}

std::string EnvironmentValue(const char* name) {
    const std::wstring wide = win32::Wide(name);
    return win32::Narrow(win32::FillGrowing([&wide](wchar_t* buffer, DWORD size) {
        return GetEnvironmentVariableW(wide.c_str(), buffer, size);
    }));
}

void DropEnvironmentOverrides() {
    // Names are case-insensitive here, so one spelling of each covers curl's lower-case ones.
    static constexpr const wchar_t* kOverrides[] = {
        L"SSLKEYLOGFILE",
        L"OPENSSL_CONF",
        L"OPENSSL_MODULES",
        L"OPENSSL_ENGINES",
        L"SSL_CERT_FILE",
        L"SSL_CERT_DIR",
        L"CURL_CA_BUNDLE",
        L"CURL_HOME",
        L"HTTP_PROXY",
        L"HTTPS_PROXY",
        L"ALL_PROXY",
        L"NO_PROXY",
#ifndef QUENDLE_TEST_HOOKS
        L"QUENDLE_STARTER_DEPLOYMENT",
#endif
    };
    // Each name is removed from both the C runtime's copy and the system's copy of the
    // environment.
    for (const wchar_t* name : kOverrides) {
        // The C runtime keeps a copy of its own, which getenv reads; libcurl reads the system's.
        _wputenv_s(name, L"");
        SetEnvironmentVariableW(name, nullptr);
    }
}

// A null search path uses the system's default search order; ".exe" is appended only when `name`
// has no extension.
std::string FindOnPath(const std::string& name) {
    const std::wstring wide = win32::Wide(name);
    return win32::Narrow(win32::FillGrowing([&wide](wchar_t* buffer, DWORD size) {
        return SearchPathW(nullptr, wide.c_str(), L".exe", size, buffer, nullptr);
    }));
}

void Sleep(uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

// A 32-bit millisecond count that wraps after about 49.7 days, so elapsed times must be taken as
// unsigned differences.
uint32_t GetTickCount() {
    return ::GetTickCount();
}

}  // namespace platform
