/*
 * Finds the deployment file and reads it through the protection check. It parses it into a local
 * Deployment, resolves relative paths against the file's folder, and loads the trust files' bytes.
 * It then checks where the registry folder would go, installs the values into the one
 * function-local Deployment, and prepares the registry folder last. Each step returns the first
 * DeploymentError it meets, and nothing is installed when parsing, trust files or the folder place
 * fail. CurrentDeployment hands out the installed values, or the built-in defaults until something
 * is installed.
 */
#include "platform/deployment.h"

#include <nlohmann/json.hpp>
#include <tuple>
#include <utility>

#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/win32_error.h"

namespace platform {

namespace {

using nlohmann::json;

// Built on first use with Deployment's defaults; InstallDeployment replaces it and
// CurrentDeployment returns it.
Deployment& Installed() {
    static Deployment deployment;
    return deployment;
}

// "certs/ca.pem" under base "/etc/q" becomes "/etc/q/certs/ca.pem"; with base "C:\\q\\" no extra
// slash is added. An empty path stays empty, so "no file named" survives.
std::string ResolvePath(const std::string& path, const std::string& baseFolder) {
    if (path.empty() || IsAbsolutePath(path) || baseFolder.empty())
        return path;
    const char last = baseFolder.back();
    return last == '/' || last == '\\' ? baseFolder + path : baseFolder + "/" + path;
}

// "a:443:[::1]:8443" passes: the first two colons bound HOST and PORT, and rfind finds the colon
// before CONNECT_PORT, so colons inside a bracketed address are skipped. "a:1::2" fails because
// CONNECT_HOST is empty.
bool ValidConnectTo(const std::string& entry) {
    // HOST:PORT:CONNECT_HOST:CONNECT_PORT; CONNECT_HOST may be a bracketed IPv6 address.
    size_t first = entry.find(':');
    if (first == std::string::npos || first == 0)
        return false;
    size_t second = entry.find(':', first + 1);
    size_t last = entry.rfind(':');
    if (second == std::string::npos || last <= second + 1)
        return false;
    auto isPort = [](const std::string& s) {
        if (s.empty() || s.size() > 5)
            return false;
        for (char c : s) {
            if (c < '0' || c > '9')
                return false;
        }
        // At most five digits keeps stoi in range; 0 and 65536 to 99999 are refused.
        return std::stoi(s) > 0 && std::stoi(s) < 65536;
    };
    return isPort(entry.substr(first + 1, second - first - 1)) && isPort(entry.substr(last + 1));
}

// Keeps only the first failure; once one is stored, every method returns at once. The error
// reported is therefore the first in reading order.
class Reader {
public:
    Reader(const json& doc, const std::string& file) : doc_(doc), file_(file) {}

    // Reads the optional string member `name` of `parent`; `key` names it in errors.
    void String(const std::string& key, const json& parent, const std::string& name,
                std::string& out) {
        if (error_ || !parent.contains(name))
            return;
        const json& v = parent[name];
        if (!v.is_string())
            return Fail(key, "must be a string");
        out = v.get<std::string>();
    }

    void Bool(const std::string& key, bool& out) {
        if (error_ || !doc_.contains(key))
            return;
        const json& v = doc_[key];
        if (!v.is_boolean())
            return Fail(key, "must be true or false");
        out = v.get<bool>();
    }

    const json* Object(const std::string& key) {
        if (error_ || !doc_.contains(key))
            return nullptr;
        const json& v = doc_[key];
        if (!v.is_object()) {
            Fail(key, "must be an object");
            return nullptr;
        }
        return &v;
    }

    void ConnectTo(std::vector<std::string>& out) {
        const std::string key = "connectTo";
        if (error_ || !doc_.contains(key))
            return;
        const json& v = doc_[key];
        if (!v.is_array())
            return Fail(key, "must be an array of strings");
        // One bad entry stops the loop; entries pushed before it are lost with the local
        // Deployment that ParseDeployment discards on error.
        for (const json& entry : v) {
            if (!entry.is_string() || !ValidConnectTo(entry.get<std::string>())) {
                return Fail(key, "entries must read HOST:PORT:CONNECT_HOST:CONNECT_PORT");
            }
            out.push_back(entry.get<std::string>());
        }
    }

    void Fail(const std::string& key, const std::string& reason) {
        if (!error_)
            error_ = DeploymentError{file_, key, reason};
    }
    std::optional<DeploymentError> Error() const { return error_; }

private:
    const json& doc_;
    std::string file_;
    std::optional<DeploymentError> error_;
};

// The deepest part of `path` that exists: a folder named for the registry store may be made
// below it.
std::string ExistingPart(std::string path) {
    // Walks upward until something exists. ParentFolder returning its own input, as at the root,
    // or an emptied path ends the loop.
    while (!path.empty() && !PathExists(path)) {
        std::string parent = ParentFolder(path);
        if (parent == path)
            break;
        path = std::move(parent);
    }
    return path;
}

constexpr const char* kOpenToOthersReason =
    "names a file or folder that other users may change (it, or a folder above it, belongs to "
    "another user or is writable by group or others)";

// Why a named trust file gives no content, for the deployment's message.
std::string UnreadReason(const ProtectedFileContent& read) {
    // An unsafe owner or mode wins over whatever read error was also reported.
    if (read.protection.outcome == PathProtection::kOpenToOthers)
        return kOpenToOthersReason;
    switch (read.error) {
        case kErrorFileNotFound:
        case kErrorPathNotFound:
            return "names a file that does not exist";
        case kErrorFileTooLarge:
            return "names a file larger than 16 MiB";
        default:
            return "names something that is not a readable regular file";
    }
}

// The trust anchors choose the programs a run starts, as the deployment file itself does: their
// bytes are read now, from the files that were checked, and never by name again.
std::optional<DeploymentError> ReadTrustFiles(const std::string& file, Deployment& d) {
    // Key, path and content slot, so both files share one loop; the key names the file in errors.
    const std::tuple<const char*, const std::string*, std::optional<std::string>*> named[] = {
        {"caFile", &d.caFile, &d.caFileContent},
        {"codeSigningRoots", &d.codeSigningRoots, &d.codeSigningRootsContent},
    };
    for (const auto& [key, path, content] : named) {
        if (path->empty())
            continue;
        ProtectedFileContent read = ReadProtectedFile(*path, kDeploymentFileSizeLimit);
        // The first unreadable file ends the loop, and a later one is not read.
        if (!read.content)
            return DeploymentError{file, key, UnreadReason(read)};
        *content = std::move(read.content);
    }
    return std::nullopt;
}

// The registry store names the game's folder. A folder that is not there yet is made later
// (PrepareRegistryStore), and never below a folder others could change.
std::optional<DeploymentError> CheckRegistryFolderPlace(const std::string& file,
                                                        const Deployment& d) {
    if (d.registryDir.empty())
        return std::nullopt;
    // The folder itself may not exist yet, so its deepest existing ancestor is checked.
    if (CheckPathProtection(ExistingPart(d.registryDir)).outcome == PathProtection::kOpenToOthers) {
        return DeploymentError{file, "registryDir", kOpenToOthersReason};
    }
    return std::nullopt;
}

// The folder made or opened and checked, and held for the run.
std::optional<DeploymentError> PrepareRegistryFolder(const std::string& file) {
    const PathProtection prepared = PrepareRegistryStore();
    if (prepared.outcome == PathProtection::kOpenToOthers)
        return DeploymentError{file, "registryDir", kOpenToOthersReason};
    if (prepared.outcome != PathProtection::kProtected) {
        // The error number comes from the last error left by PrepareRegistryStore, so no call may
        // come between them.
        return DeploymentError{file, "registryDir",
                               "names a folder that cannot be made or opened (error " +
                                   std::to_string(GetLastError()) + ")"};
    }
    return std::nullopt;
}

}  // namespace

std::string DeploymentError::Message() const {
    std::string line = "quendlegamestarter: deployment file " + file;
    // An empty key gives "...deployment file F: reason"; otherwise the key is quoted between them.
    if (!key.empty())
        line += ": key \"" + key + "\"";
    return line + ": " + reason;
}

std::string DeploymentFilePath() {
    std::string named = EnvironmentValue("QUENDLE_STARTER_DEPLOYMENT");
    // A non-empty variable is used even when that file is missing, so the later read reports it.
    if (!named.empty())
        return named;
    // Present counts, readable or not: a system file the program cannot read is reported
    // rather than silently replaced by the defaults (which would turn the self-update back on).
    for (std::string candidate :
         {JoinPath(ModuleFolder(), "deployment.json"), SystemDeploymentFile()}) {
        // An empty candidate, such as SystemDeploymentFile with no such folder, is skipped.
        if (!candidate.empty() && PathExists(candidate))
            return candidate;
    }
    return "";
}

std::optional<DeploymentError> ParseDeployment(const std::string& text, const std::string& file,
                                               const std::string& baseFolder, Deployment& out) {
    // The packaged example explains each key in comments.
    json doc = json::parse(text, nullptr, false, true);
    if (doc.is_discarded())
        return DeploymentError{file, "", "not valid JSON"};
    if (!doc.is_object())
        return DeploymentError{file, "", "must hold a JSON object"};

    // Filled locally and moved out only at the end, so `out` is untouched on any error.
    Deployment d;
    Reader r(doc, file);
    r.String("cdnHost", doc, "cdnHost", d.cdnHost);
    r.String("telemetryHost", doc, "telemetryHost", d.telemetryHost);
    if (const json* sc = r.Object("securityCenterHosts")) {
        r.String("securityCenterHosts.live", *sc, "live", d.securityCenterHosts.live);
        r.String("securityCenterHosts.stage", *sc, "stage", d.securityCenterHosts.stage);
        r.String("securityCenterHosts.qa", *sc, "qa", d.securityCenterHosts.qa);
    }
    if (const json* hw = r.Object("specApiHosts")) {
        r.String("specApiHosts.live", *hw, "live", d.specApiHosts.live);
        r.String("specApiHosts.dev", *hw, "dev", d.specApiHosts.dev);
    }
    r.ConnectTo(d.connectTo);
    r.String("caFile", doc, "caFile", d.caFile);
    r.String("registryDir", doc, "registryDir", d.registryDir);
    r.String("codeSigningRoots", doc, "codeSigningRoots", d.codeSigningRoots);
    r.Bool("plainHttpDownloads", d.plainHttpDownloads);
    r.Bool("selfUpdate", d.selfUpdate);
    if (auto error = r.Error())
        return error;

    // Resolved only after every key was read without error.
    d.caFile = ResolvePath(d.caFile, baseFolder);
    d.registryDir = ResolvePath(d.registryDir, baseFolder);
    d.codeSigningRoots = ResolvePath(d.codeSigningRoots, baseFolder);
    out = std::move(d);
    return std::nullopt;
}

std::optional<DeploymentError> LoadDeployment() {
    std::string file = DeploymentFilePath();
    // With no file the built-in defaults stay and no registry folder is prepared.
    if (file.empty())
        return std::nullopt;
    // The file names the hosts and the trust anchors of every program this run starts: another
    // user who could change it, or swap it from above, could choose those programs.
    const ProtectedFileContent read = ReadProtectedFile(file, kDeploymentFileSizeLimit);
    // Protection is judged before content, so an unsafe file is refused even when it was read.
    if (read.protection.outcome == PathProtection::kOpenToOthers) {
        return DeploymentError{file, "",
                               "may be changed by other users (it, or a folder above it, belongs "
                               "to another user or is writable by group or others)"};
    }
    if (!read.content)
        return DeploymentError{file, "", "cannot be read"};
    const std::string parent = ParentFolder(file);
    Deployment d;
    if (auto error =
            ParseDeployment(*read.content, file, parent.empty() ? std::string(".") : parent, d))
        return error;
    if (auto error = ReadTrustFiles(file, d))
        return error;
    if (auto error = CheckRegistryFolderPlace(file, d))
        return error;
    // ReadTrustFiles has already filled both contents, so InstallDeployment reads nothing again. A
    // failure to prepare the folder leaves these values installed.
    InstallDeployment(std::move(d));
    return PrepareRegistryFolder(file);
}

const Deployment& CurrentDeployment() {
    return Installed();
}

void InstallDeployment(Deployment deployment) {
    const std::pair<const std::string*, std::optional<std::string>*> named[] = {
        {&deployment.caFile, &deployment.caFileContent},
        {&deployment.codeSigningRoots, &deployment.codeSigningRootsContent},
    };
    for (const auto& [path, content] : named) {
        // Only a file named without content is read; a failed read stores "", which trusts
        // nothing, so the content is never nullopt afterwards.
        if (!path->empty() && !*content)
            *content = ReadProtectedFile(*path, kDeploymentFileSizeLimit).content.value_or("");
    }
    // References returned earlier by CurrentDeployment see the new values.
    Installed() = std::move(deployment);
}

}  // namespace platform
