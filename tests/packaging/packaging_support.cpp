/*
 * Runs the packaging tests' commands through /usr/bin/env with a two-minute limit, sets up a home
 * whose XDG variables all point inside it, and records folder trees for comparison. ThrowawayHome
 * fills `environment` once, when it is built. Tests pass that environment to Command, so the xdg
 * tools see only that home. FilesBelow is Snapshot with the folder entries taken out.
 */
#include "packaging/packaging_support.h"

#include <filesystem>

namespace packaging {

namespace fs = std::filesystem;

testsupport::ProcessResult Command(const std::vector<std::string>& argv,
                                   const Environment& environment) {
    testsupport::ProcessOptions options;
    options.environment = environment;
    options.timeout = std::chrono::seconds(120);
    return testsupport::RunProcess("/usr/bin/env", argv, options);
}

ThrowawayHome::ThrowawayHome(const std::string& name)
    : home_(name.empty() ? dir.path() : dir / name) {
    const std::string& h = home_;
    fs::create_directories(h + "/system-data");
    fs::create_directories(h + "/run");
    fs::permissions(h + "/run", fs::perms::owner_all);
    // A std::nullopt value removes that variable from the child's environment. The bus address
    // names a path under run/ that nothing here creates.
    environment = {
        {"HOME", h},
        {"XDG_DATA_HOME", h + "/.local/share"},
        {"XDG_CONFIG_HOME", h + "/.config"},
        {"XDG_CACHE_HOME", h + "/.cache"},
        {"XDG_RUNTIME_DIR", h + "/run"},
        // Nothing installed on the machine can answer for the scheme.
        {"XDG_DATA_DIRS", h + "/system-data"},
        {"XDG_CONFIG_DIRS", h + "/system-data"},
        {"XDG_CURRENT_DESKTOP", std::nullopt},
        {"XDG_SESSION_DESKTOP", std::nullopt},
        {"DESKTOP_SESSION", std::nullopt},
        {"KDE_FULL_SESSION", std::nullopt},
        {"GNOME_DESKTOP_SESSION_ID", std::nullopt},
        {"BROWSER", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + h + "/run/no-bus"},
        {"QUENDLE_STARTER_DEPLOYMENT", std::nullopt},
    };
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_directory())
            tree[relative + "/"] = "";
        else
            tree[relative] = testsupport::ReadFile(entry.path().string());
    }
    return tree;
}

std::vector<std::string> FilesBelow(const std::string& root) {
    std::vector<std::string> files;
    for (const auto& [path, content] : Snapshot(root)) {
        // Only keys ending in '/' are folders, so this keeps the files. The std::map has already
        // sorted them by path.
        if (path.back() != '/')
            files.push_back(path);
    }
    return files;
}

}  // namespace packaging
