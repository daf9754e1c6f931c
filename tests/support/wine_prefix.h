#pragma once
// A private Wine prefix for one test, so that Windows programs run under wine64 with their own
// registry, drives and server, and parallel tests do not see each other.
//
//     testsupport::WinePrefix prefix;                       // copied from the build's template
//     prefix.SetValue("HKLM\\SOFTWARE\\Quendle", "Path", "C:\\Games");
//     auto result = prefix.Run(program, {"arg"});           // wine64 program arg, to its end
//
// The template is made once per build folder (wineboot in QUENDLE_WINE_TEMPLATE, under a lock)
// and copied for each prefix: the large system files as hard links, everything Wine writes in
// place (the registry files) as copies. Each prefix has its own wineserver, started with the
// prefix's services before the first run and ended with the object. No display unless a test
// sets DISPLAY in `environment`. Failures of the harness itself throw std::runtime_error.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace testsupport {

// One key of an exported .reg text: its full name and its values, each as written there
// ("\"Name\"" or "@", and the data: "\"text\"", "dword:0000002a", "hex(2):...").
struct RegistrySection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
};

class WinePrefix {
public:
    WinePrefix();
    ~WinePrefix();
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    // The prefix's folder on the host, and the host folder behind its C: drive.
    const std::string& path() const { return prefix_; }
    std::string DriveC() const { return prefix_ + "/drive_c"; }
    // A folder of the test on the host, beside the prefix, for files the test keeps.
    std::string ScratchFolder() const { return dir_ / "scratch"; }

    // The Windows name of a host path, through the Z: drive that maps "/": "Z:\\tmp\\a.txt".
    static std::string WindowsPath(const std::string& hostPath);

    // Variables set (or removed) for every run, on top of the prefix's own.
    std::map<std::string, std::optional<std::string>> environment;
    ProcessOptions Options() const;

    // Runs `program` (a host path of a .exe, or a program the prefix knows such as "reg") under
    // wine64 to its end; its standard output and error are captured.
    ProcessResult Run(const std::string& program, const std::vector<std::string>& arguments,
                      ProcessOptions options) const;
    ProcessResult Run(const std::string& program, const std::vector<std::string>& arguments) const;
    // Starts `program` the same way in the background; it is killed with the object at the
    // latest.
    std::unique_ptr<BackgroundProcess> Start(const std::string& program,
                                             const std::vector<std::string>& arguments,
                                             ProcessOptions options) const;

    // Registry values through reg.exe, in the 64-bit view unless `view32`. `key` is written the
    // way reg.exe takes it: "HKLM\\SOFTWARE\\Quendle". Throws when reg.exe refuses. Reads go
    // through "reg export" (UTF-16), since reg.exe's printed text loses what the console's code
    // page cannot show.
    void SetValue(const std::string& key, const std::string& name, const std::string& data,
                  const std::string& type = "REG_SZ", bool view32 = false) const;
    void SetDword(const std::string& key, const std::string& name, uint32_t value,
                  bool view32 = false) const;
    void DeleteKey(const std::string& key, bool view32 = false) const;
    void DeleteValue(const std::string& key, const std::string& name, bool view32 = false) const;
    // The value's data as reg.exe prints it (REG_SZ text, REG_DWORD "0x..", REG_BINARY hex);
    // nullopt when the key or the value is missing.
    std::optional<std::string> QueryValue(const std::string& key, const std::string& name,
                                          bool view32 = false) const;
    // The full names ("HKEY_LOCAL_MACHINE\\...") of a key's direct subkeys; empty when missing.
    std::vector<std::string> SubKeys(const std::string& key, bool view32 = false) const;
    // The key and everything below it, as "reg export" writes them; empty when missing.
    std::vector<RegistrySection> ExportKey(const std::string& key, bool view32 = false) const;

    // Imports registry text in the .reg format (UTF-8 here; written as UTF-16 for regedit), the
    // "Windows Registry Editor Version 5.00" line included.
    void ImportRegistry(const std::string& regText) const;

    // What the store trusts a root for: everything, or one use alone (the root's enhanced key
    // usage property).
    enum class RootUse { kAll, kServerAuthentication, kCodeSigning };
    // Whose store: the machine's, or the current user's, which any user may add to.
    enum class StoreOwner { kMachine, kUser };
    // Puts the certificate of a PEM file (its first) into a ROOT store.
    void TrustRoot(const std::string& pemFile, RootUse use = RootUse::kAll,
                   StoreOwner owner = StoreOwner::kMachine) const;
    // Puts the certificate of a PEM file into the machine's Disallowed store.
    void Distrust(const std::string& pemFile) const;

    // Ends the prefix's programs and its server, and waits for them (the registry is then saved
    // to its files).
    void Stop() const;
    // Stops the prefix and starts its server and services again: drive settings made since
    // (links in dosdevices, drive types in the registry, .windows-serial files) take effect
    // only then. Values under HKLM\HARDWARE are made anew.
    void Restart() const;

private:
    void StartServer() const;
    // The prefix's options with `options` on top.
    ProcessOptions Merged(const ProcessOptions& options) const;

    TempDir dir_;
    std::string prefix_;
};

// The lines of a text, without their ends ("\n" or, as Windows programs write, "\r\n").
std::vector<std::string> TextLines(const std::string& text);

// The Windows program files of the Windows build folder.
std::string WindowsStarterProgram();  // quendlegamestarter.exe
std::string WindowsFakeGame();        // the stand-in for games, installers and loading windows
// A library that leaves "<its path>.loaded" beside itself when something loads it.
std::string WindowsPlantedModule();

}  // namespace testsupport
