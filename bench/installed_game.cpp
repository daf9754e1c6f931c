/*
 * Sets up the fixtures a starter benchmark run needs. InstallGame puts the service list, the
 * game's configuration and a version file on the fixture server, copies `program` in as
 * dir/game/Game, and writes a registry file that points at that folder. StarterRunOptions gives
 * the environment that run uses. Call InstallGame before starting the starter, so that the
 * configuration and the install path both exist.
 */
#include "installed_game.h"

#include <filesystem>

namespace bench {

namespace {

const std::string kGameDocument = R"({"benchgame": {"real": {
    "LauncherName": "Game", "SetupName": "setup", "Domain": "download.quendle.test/games",
    "SetupURL": "/setup/", "LauncherURL": "/launcher/", "RegistryRoot": "HKCU",
    "RegistryPath": "Software\\Quendle\\benchgame", "CheckCodeSignOption": false,
    "InstallParams": "/S", "ExecParams": "-key={KEY} -mid={MID}"}}})";

}  // namespace

void InstallGame(const testsupport::FixtureServer& server, const testsupport::TempDir& dir,
                 const std::string& program) {
    server.PutFile("live/config/gamestarter.json", R"({"service_games": ["benchgame"]})");
    server.PutFile("live/config/benchgame.gamestarter.json", kGameDocument);
    server.PutFile("live/QuendleGameStarter_v2.version", "1.1.11.0");
    std::filesystem::create_directories(dir / "game");
    // With default options copy_file throws if dir/game/Game already exists, so each directory
    // takes one install.
    std::filesystem::copy_file(program, dir / "game/Game");
    // The key must match RegistryPath in kGameDocument, and the file name matches its RegistryRoot
    // "HKCU".
    testsupport::WriteFile(
        dir / "registry/HKCU.json",
        R"({"Software\\Quendle\\benchgame": {"InstallPath": ")" + dir / "game" + R"("}})");
}

testsupport::ProcessOptions StarterRunOptions(const testsupport::TempDir& dir) {
    testsupport::ProcessOptions options;
    options.environment["QUENDLE_STARTER_DEPLOYMENT"] = dir / "deployment.json";
    options.environment["XDG_RUNTIME_DIR"] = dir.path();
    options.environment["TMPDIR"] = dir.path();
    options.environment["XDG_CACHE_HOME"] = dir / "cache";
    options.environment["DISPLAY"] = std::nullopt;
    options.environment["WAYLAND_DISPLAY"] = std::nullopt;
    return options;
}

}  // namespace bench
