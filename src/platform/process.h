#pragma once
// The running program and the programs it finds.
#include <cstdint>
#include <string>

namespace platform {

// Full path of the running program file ("" when it cannot be read).
std::string ModuleFilePath();
// Folder of the running program file, without a trailing separator.
std::string ModuleFolder();
// The command line the program was started with, program name first, as Windows hands it over
// (GetCommandLineW). POSIX rebuilds it from the argument vector by the C runtime's quoting
// rules, so that SplitCommandLine gives the arguments back.
std::string ProgramCommandLine();

// The value of an environment variable; "" when it is not set.
std::string EnvironmentValue(const char* name);

// Removes the environment variables through which whoever builds this process's environment
// could choose code, files or routes for it, before any library reads them. Windows, where the
// program runs elevated but the unelevated user writes its environment (HKCU\Environment): the
// TLS key log (SSLKEYLOGFILE), OpenSSL's configuration, module and trust variables, libcurl's
// proxy and trust variables, and QUENDLE_STARTER_DEPLOYMENT (kept by builds with test hooks).
// The programs it starts do not inherit them either. POSIX keeps every one: the program runs
// with its user's own rights, and they are that user's choices.
void DropEnvironmentOverrides();

// Full path of an executable found on PATH, or "".
std::string FindOnPath(const std::string& name);

// Ends the programs running the file at `path`: this user's processes whose program file is
// that very file (the same file, not merely one of the same name), so that the file can be
// replaced. Windows tells the same file by its volume and file number. Nothing happens when none
// runs it or one cannot be ended.
void EndProgramsRunningFile(const std::string& path);

// Makes a write past the file-size limit fail with its error instead of ending the process.
void IgnoreFileSizeSignal();

void Sleep(uint32_t milliseconds);
// Milliseconds since the system started, wrapping at 2^32 like the Windows tick count.
uint32_t GetTickCount();

}  // namespace platform
