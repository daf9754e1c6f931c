/*
 * Gives each test its own Wine prefix, copied from a template built once under a file lock, with
 * its own wineserver from construction until destruction. Programs run as wine64 arguments, with
 * the prefix's environment under the test's variables and a run's options. Registry writes go
 * through reg add and delete, reads through a UTF-16 reg export parsed back into sections, and
 * bulk writes through a UTF-16 .reg file given to regedit; certificate trust is such an import,
 * built from openssl output.
 */
#include "support/wine_prefix.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "platform/text.h"
#include "platform/unicode.h"
#include "support/file_lock.h"

namespace testsupport {

namespace {

const char* const kWine = "/usr/lib/wine/wine64";
const char* const kWineServer = "/usr/lib/wine/wineserver";

// The nullopt entries take DISPLAY and WAYLAND_DISPLAY away, so programs get no display unless a
// test puts one back through `environment`.
std::map<std::string, std::optional<std::string>> WineEnvironment(const std::string& prefix) {
    return {
        {"WINEPREFIX", prefix},
        {"WINESERVER", kWineServer},
        {"WINEDEBUG", "-all"},
        // No offer to install .NET or the HTML engine into the prefix.
        {"WINEDLLOVERRIDES", "mscoree,mshtml="},
        // Arguments and file names pass between the systems as UTF-8.
        {"LANG", "C.UTF-8"},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
    };
}

void Require(const ProcessResult& result, const std::string& what) {
    if (result.exitCode != 0)
        throw std::runtime_error(what + " failed (status " + std::to_string(result.exitCode) +
                                 "): " + result.out + result.err);
}

// Runs a shell command line with the prefix's environment and no output kept: what it leaves
// running (a server, the prefix's services) must not hold a test's pipes.
void RunQuietly(const std::string& prefix, const std::string& script, const std::string& what) {
    ProcessOptions options;
    options.environment = WineEnvironment(prefix);
    options.timeout = std::chrono::minutes(5);
    // After the command line, "sh" fills $0, so the script sees wine64 as $1 and wineserver as $2;
    // the redirection around the braces covers everything the script starts.
    Require(RunProcess(
                "/bin/sh",
                {"-c", "{ " + script + "; } </dev/null >/dev/null 2>&1", "sh", kWine, kWineServer},
                options),
            what);
}

// Its trimmed output is the template marker's content, so another Wine installation makes the
// template again.
std::string WineVersion() {
    ProcessResult result = RunProcess(kWine, {"--version"});
    Require(result, "wine64 --version");
    return platform::Trim(result.out);
}

// A fresh prefix made once per build folder and Wine version; the other test processes wait.
const std::string& Template() {
    // Runs once per process; the file lock makes other test processes wait while one builds the
    // template, after which they find the marker and reuse it.
    static const std::string folder = [] {
        const std::string path = QUENDLE_WINE_TEMPLATE;
        FileLock lock(path + ".lock");
        const std::string marker = path + "/.quendle-template";
        const std::string version = WineVersion();
        // The marker is written only after wineboot and the wait for the server's exit, so a
        // template cut short or made by another Wine has no matching marker and is made again.
        if (FileExists(marker) && ReadFile(marker) == version)
            return path;
        std::filesystem::remove_all(path);
        RunQuietly(path, "\"$1\" wineboot -i; \"$2\" -w", "making the Wine prefix template");
        WriteFile(marker, version);
        return path;
    }();
    return folder;
}

// Hard links for the files Wine only reads, copies of those it writes in place.
void CopyTemplate(const std::string& from, const std::string& to) {
    // cp -al links every file; each top-level .reg file is then read, unlinked and written anew,
    // so it becomes a file of its own and the prefix's registry writes never reach the template.
    Require(RunProcess("/bin/cp", {"-al", from, to}), "copying the Wine prefix template");
    for (const auto& entry : std::filesystem::directory_iterator(to)) {
        if (entry.path().extension() != ".reg")
            continue;
        const std::string path = entry.path().string();
        const std::string content = ReadFile(path);
        std::filesystem::remove(path);
        WriteFile(path, content);
    }
}

std::vector<std::string> ViewArguments(bool view32) {
    return {view32 ? "/reg:32" : "/reg:64"};
}

std::vector<std::string> ValueArguments(const std::string& name) {
    if (name.empty())
        return {"/ve"};
    return {"/v", name};
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The end of a value's name: "@", or a quoted name in which \\ escapes.
size_t ValueNameEnd(const std::string& line) {
    // Returns the index of the '=' after the name, or npos. "@=..." gives 1; for "ab"="x" the
    // closing quote is at 3 and '=' at 4, so 4 comes back. A backslash skips the next character,
    // so an escaped quote does not end the name.
    if (line.rfind("@=", 0) == 0)
        return 1;
    if (line.empty() || line[0] != '"')
        return std::string::npos;
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '\\')
            ++i;
        else if (line[i] == '"')
            return i + 1 < line.size() && line[i + 1] == '=' ? i + 1 : std::string::npos;
    }
    return std::string::npos;
}

// Lowercase hex pairs joined by commas, as a .reg hex: value: the bytes 01 and ab give 01,ab.
std::string HexBytes(const std::string& bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        if (!hex.empty())
            hex += ',';
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

std::string LittleEndian32(uint32_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

// The text of a UTF-16LE file with its byte-order mark, as regedit and reg.exe write them.
std::string Utf16FileText(const std::string& bytes) {
    std::u16string wide;
    // Starting at 2 passes over the byte-order mark; each pair is low byte first, and an odd last
    // byte is dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      static_cast<unsigned char>(bytes[i + 1]) << 8);
    return platform::ReplaceAll(platform::Utf16ToUtf8(wide), "\r\n", "\n");
}

// Backslashes are doubled before quotes are escaped; the other order would double the backslash
// added before each quote.
std::string RegEscape(const std::string& text) {
    return platform::ReplaceAll(platform::ReplaceAll(text, "\\", "\\\\"), "\"", "\\\"");
}

// A value's data in the .reg format as reg.exe's query prints it: strings unquoted and
// unescaped, numbers as 0x..., anything else as written ("hex(2):...").
std::string ValueText(const std::string& data) {
    // Quotes go and a backslash makes the next character literal: the data "C:\\Games" gives
    // C:\Games. The closing quote is never taken as escaped, since i + 2 must stay inside.
    if (data.size() >= 2 && data.front() == '"' && data.back() == '"') {
        std::string text;
        for (size_t i = 1; i + 1 < data.size(); ++i) {
            if (data[i] == '\\' && i + 2 < data.size())
                ++i;
            text += data[i];
        }
        return text;
    }
    if (data.rfind("dword:", 0) == 0) {
        std::ostringstream hex;
        // The hex digits are read back as a number, so dword:0000002a gives 0x2a.
        hex << "0x" << std::hex << std::stoul(data.substr(6), nullptr, 16);
        return hex.str();
    }
    return data;
}

// Sections and their values; a value's data continued over lines ending in "\\" is joined.
std::vector<RegistrySection> ParseRegistryText(const std::string& text) {
    std::vector<RegistrySection> sections;
    std::string pending;
    for (std::string line : TextLines(text)) {
        if (!pending.empty()) {
            line = pending + platform::TrimLeft(line);
            pending.clear();
        }
        if (!line.empty() && line.back() == '\\' && line.find('=') != std::string::npos) {
            pending = line.substr(0, line.size() - 1);
            continue;
        }
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            sections.push_back({line.substr(1, line.size() - 2), {}});
            continue;
        }
        const size_t equals = ValueNameEnd(line);
        // Lines before the first section, and lines without a name end such as the header line or
        // blanks, are skipped.
        if (sections.empty() || equals == std::string::npos)
            continue;
        sections.back().values.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
    return sections;
}

}  // namespace

// prefix_ is built from dir_, which the class declares first; the template is copied before the
// server starts, so the server meets a complete prefix.
WinePrefix::WinePrefix() : prefix_(dir_ / "prefix") {
    CopyTemplate(Template(), prefix_);
    std::filesystem::create_directories(ScratchFolder());
    StartServer();
}

WinePrefix::~WinePrefix() {
    // Stop can throw, and an exception leaving a destructor would end the program.
    try {
        Stop();
    } catch (const std::exception&) {
        // The folder goes anyway; a server left behind ends with its last client.
    }
}

// With &&, wineboot runs only when wineserver -p has started; a failure of either makes RunQuietly
// throw.
void WinePrefix::StartServer() const {
    // The server stays until Stop(); the prefix's services start now, not inside a test's run.
    RunQuietly(prefix_, "\"$2\" -p && \"$1\" wineboot", "starting the Wine prefix");
}

void WinePrefix::Stop() const {
    // -k ends the server, -w waits for its exit, and the final true keeps the status at zero when
    // no server was running, so Require does not throw then.
    RunQuietly(prefix_, "\"$2\" -k; \"$2\" -w; true", "stopping the Wine prefix");
}

void WinePrefix::Restart() const {
    Stop();
    StartServer();
}

std::string WinePrefix::WindowsPath(const std::string& hostPath) {
    if (hostPath.empty() || hostPath[0] != '/')
        throw std::runtime_error("not an absolute host path: " + hostPath);
    return "Z:" + platform::ReplaceAll(hostPath, "/", "\\");
}

ProcessOptions WinePrefix::Options() const {
    ProcessOptions options;
    options.environment = WineEnvironment(prefix_);
    options.workingDirectory = ScratchFolder();
    // The test's entries go over the prefix's own, so a test can change WINEDEBUG or give back
    // DISPLAY.
    for (const auto& [name, value] : environment)
        options.environment[name] = value;
    return options;
}

// A run's options go over Options(): its variables win, its working folder only when set, and its
// timeout always, an empty ProcessOptions' default included.
ProcessOptions WinePrefix::Merged(const ProcessOptions& options) const {
    ProcessOptions merged = Options();
    for (const auto& [name, value] : options.environment)
        merged.environment[name] = value;
    if (!options.workingDirectory.empty())
        merged.workingDirectory = options.workingDirectory;
    merged.timeout = options.timeout;
    return merged;
}

ProcessResult WinePrefix::Run(const std::string& program, const std::vector<std::string>& arguments,
                              ProcessOptions options) const {
    return RunProcess(kWine, Concat({program}, arguments), Merged(options));
}

std::unique_ptr<BackgroundProcess> WinePrefix::Start(const std::string& program,
                                                     const std::vector<std::string>& arguments,
                                                     ProcessOptions options) const {
    return std::make_unique<BackgroundProcess>(kWine, Concat({program}, arguments),
                                               Merged(options));
}

ProcessResult WinePrefix::Run(const std::string& program,
                              const std::vector<std::string>& arguments) const {
    return Run(program, arguments, ProcessOptions{});
}

void WinePrefix::SetValue(const std::string& key, const std::string& name, const std::string& data,
                          const std::string& type, bool view32) const {
    // reg add <key> /v <name> (or /ve for an empty name) /t <type> /d <data> /f, then the view
    // switch; /f overwrites without asking.
    auto arguments =
        Concat(Concat({"add", key}, ValueArguments(name)), {"/t", type, "/d", data, "/f"});
    Require(Run("reg", Concat(arguments, ViewArguments(view32))), "reg add " + key);
}

void WinePrefix::SetDword(const std::string& key, const std::string& name, uint32_t value,
                          bool view32) const {
    SetValue(key, name, std::to_string(value), "REG_DWORD", view32);
}

void WinePrefix::DeleteKey(const std::string& key, bool view32) const {
    Require(Run("reg", Concat({"delete", key, "/f"}, ViewArguments(view32))), "reg delete " + key);
}

void WinePrefix::DeleteValue(const std::string& key, const std::string& name, bool view32) const {
    Require(Run("reg", Concat(Concat({"delete", key}, ValueArguments(name)),
                              Concat({"/f"}, ViewArguments(view32)))),
            "reg delete " + key + " " + name);
}

std::optional<std::string> WinePrefix::QueryValue(const std::string& key, const std::string& name,
                                                  bool view32) const {
    // Only the first section, the exported key itself, is searched, by written name: an empty name
    // looks for @, and a"b for "a\"b".
    const std::vector<RegistrySection> sections = ExportKey(key, view32);
    if (sections.empty())
        return std::nullopt;
    const std::string wanted = name.empty() ? "@" : "\"" + RegEscape(name) + "\"";
    for (const auto& [valueName, data] : sections.front().values) {
        if (valueName == wanted)
            return ValueText(data);
    }
    return std::nullopt;
}

std::vector<std::string> WinePrefix::SubKeys(const std::string& key, bool view32) const {
    const std::vector<RegistrySection> sections = ExportKey(key, view32);
    std::vector<std::string> keys;
    // Section 0 is the key. A later section is a direct subkey when no backslash follows the key's
    // name and its separator: under ...\Q, ...\Q\A is kept and ...\Q\A\B is not.
    for (size_t i = 1; i < sections.size(); ++i) {
        const std::string& name = sections[i].name;
        if (name.find('\\', sections.front().name.size() + 1) == std::string::npos)
            keys.push_back(name);
    }
    return keys;
}

std::vector<RegistrySection> WinePrefix::ExportKey(const std::string& key, bool view32) const {
    const std::string file = ScratchFolder() + "/export.reg";
    // Removing the old export keeps a failed run from leaving an earlier key's text to be read;
    // any nonzero exit, a missing key included, gives an empty result.
    std::filesystem::remove(file);
    if (Run("reg", Concat({"export", key, WindowsPath(file), "/y"}, ViewArguments(view32)))
            .exitCode != 0)
        return {};
    return ParseRegistryText(Utf16FileText(ReadFile(file)));
}

void WinePrefix::ImportRegistry(const std::string& regText) const {
    // regedit gets UTF-16LE with the FF FE byte-order mark and CRLF line ends, each unit low byte
    // first; /S imports without asking.
    const std::u16string wide = platform::Utf8ToUtf16(platform::ReplaceAll(regText, "\n", "\r\n"));
    std::string bytes = "\xff\xfe";
    for (char16_t c : wide) {
        bytes += static_cast<char>(c & 0xff);
        bytes += static_cast<char>(c >> 8);
    }
    const std::string file = ScratchFolder() + "/import.reg";
    WriteFile(file, bytes);
    Require(Run("regedit", {"/S", WindowsPath(file)}), "regedit /S");
}

namespace {

// The registry text that puts a PEM file's certificate into the system store `store` (a key of
// HKLM or HKCU) with the serialized properties `properties` besides the certificate.
std::string StoreEntry(const std::string& pemFile, const std::string& scratch,
                       const std::string& store, const std::string& properties) {
    const std::string der = scratch + "/certificate.der";
    Require(
        RunProcess("/usr/bin/openssl", {"x509", "-in", pemFile, "-outform", "DER", "-out", der}),
        "openssl x509");
    ProcessResult fingerprint =
        RunProcess("/usr/bin/openssl", {"x509", "-in", pemFile, "-noout", "-fingerprint", "-sha1"});
    Require(fingerprint, "openssl x509 -fingerprint");
    // openssl prints the fingerprint as name=AB:CD:...; the text after '=' loses its colons and is
    // uppercased, giving the subkey name ABCD... under Certificates.
    const std::string hash = platform::AsciiUpper(platform::RemoveAll(
        platform::Trim(fingerprint.out.substr(fingerprint.out.find('=') + 1)), ':'));
    // A system store keeps each certificate as a serialized property list under its SHA-1
    // hash; property 32 holds the encoded certificate.
    const std::string certificate = ReadFile(der);
    // Each property is three little-endian 32-bit words, the third its byte count, then its bytes;
    // the extra properties follow the certificate's.
    const std::string blob = LittleEndian32(32) + LittleEndian32(1) +
                             LittleEndian32(static_cast<uint32_t>(certificate.size())) +
                             certificate + properties;
    return "Windows Registry Editor Version 5.00\n\n[" + store + "\\Certificates\\" + hash +
           "]\n\"Blob\"=hex:" + HexBytes(blob) + "\n\n";
}

}  // namespace

void WinePrefix::TrustRoot(const std::string& pemFile, RootUse use, StoreOwner owner) const {
    std::string properties;
    // With kAll no usage property is added, so the store allows the root for every use.
    if (use != RootUse::kAll) {
        // Property 9, the usages the store allows: SEQUENCE { OID 1.3.6.1.5.5.7.3.1 (server
        // authentication) or .3 (code signing) } in DER.
        std::string usage("\x30\x0a\x06\x08\x2b\x06\x01\x05\x05\x07\x03\x01", 12);
        usage.back() = use == RootUse::kCodeSigning ? '\x03' : '\x01';
        properties = LittleEndian32(9) + LittleEndian32(1) + LittleEndian32(12) + usage;
    }
    const std::string root =
        owner == StoreOwner::kMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
    ImportRegistry(StoreEntry(pemFile, ScratchFolder(),
                              root + "\\Software\\Microsoft\\SystemCertificates\\Root",
                              properties));
}

void WinePrefix::Distrust(const std::string& pemFile) const {
    ImportRegistry(
        StoreEntry(pemFile, ScratchFolder(),
                   "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\Disallowed", ""));
}

std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each "\n" and a trailing "\r" is removed here: "a\r\nb\n" gives a and b, with
    // no empty line after the final end.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string WindowsStarterProgram() {
    return QUENDLE_WINDOWS_BUILD_DIR "/src/app/quendlegamestarter.exe";
}

std::string WindowsFakeGame() {
    return QUENDLE_WINDOWS_BUILD_DIR "/tests/support/quendle_fake_game.exe";
}

std::string WindowsPlantedModule() {
    return QUENDLE_WINDOWS_BUILD_DIR "/tests/support/quendle_planted_module.dll";
}

}  // namespace testsupport
