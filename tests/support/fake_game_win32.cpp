// Stands in for games, installers and the loading window on Windows: appends one JSON line
// describing how it was started ({"argv", "commandLine", "cwd", "program", "pid"}) to
// %QUENDLE_FAKE_GAME_LOG% (else to "<its own path>.log").
// - QUENDLE_FAKE_GAME_MARKER: the line tells whether that file existed at start ("markerPresent").
// - QUENDLE_FAKE_GAME_OUTLIVE=1: first waits (up to 30 s) until the process that started it has
//   ended ("outlivedStarter").
// - QUENDLE_FAKE_GAME_WAIT_MS: after writing the line, keeps running this long (a program that
//   holds its file open).
#include <windows.h>
// clang-format off
#include <shellapi.h>
#include <tlhelp32.h>
// clang-format on

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring Variable(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    return n > 0 && n < 32768 ? std::wstring(buffer, n) : std::wstring();
}

std::wstring OwnPath() {
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
    return std::wstring(buffer, n);
}

std::wstring CurrentFolder() {
    wchar_t buffer[32768];
    const DWORD n = GetCurrentDirectoryW(32768, buffer);
    return std::wstring(buffer, n < 32768 ? n : 0);
}

std::vector<std::string> Arguments() {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(Utf8(list[i]));
    LocalFree(list);
    return arguments;
}

DWORD ParentId() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId())
            parent = entry.th32ParentProcessID;
    }
    CloseHandle(snapshot);
    return parent;
}

// True once the starting process has ended (at once when it already has).
bool WaitForParentToEnd() {
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, ParentId());
    if (parent == nullptr)
        return true;
    const bool ended = WaitForSingleObject(parent, 30000) == WAIT_OBJECT_0;
    CloseHandle(parent);
    return ended;
}

bool AppendLine(const std::wstring& file, const std::string& line) {
    HANDLE out = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok =
        WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
        written == line.size();
    CloseHandle(out);
    return ok;
}

}  // namespace

extern "C" int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    nlohmann::json record;
    record["argv"] = Arguments();
    record["commandLine"] = Utf8(GetCommandLineW());
    record["cwd"] = Utf8(CurrentFolder());
    record["program"] = Utf8(OwnPath());
    record["pid"] = GetCurrentProcessId();
    const std::wstring marker = Variable(L"QUENDLE_FAKE_GAME_MARKER");
    if (!marker.empty())
        record["markerPresent"] = GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (Variable(L"QUENDLE_FAKE_GAME_OUTLIVE") == L"1")
        record["outlivedStarter"] = WaitForParentToEnd();

    std::wstring log = Variable(L"QUENDLE_FAKE_GAME_LOG");
    if (log.empty())
        log = OwnPath() + L".log";
    if (!AppendLine(log, record.dump() + "\n"))
        return 1;
    const std::wstring wait = Variable(L"QUENDLE_FAKE_GAME_WAIT_MS");
    if (!wait.empty())
        Sleep(static_cast<DWORD>(std::wcstoul(wait.c_str(), nullptr, 10)));
    return 0;
}
