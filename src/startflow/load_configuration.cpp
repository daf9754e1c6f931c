// Reading the starter configuration from the configuration CDN.
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "net/http.h"
#include "platform/text.h"
#include "startflow/start_messages.h"
#include "startflow/starter_config.h"

namespace {

using nlohmann::json;

// The common document is fetched first, and its service_games list decides whether the game's own
// document is read at all.
constexpr const char* kCommonDocumentPath = "config/gamestarter.json";
constexpr const char* kCommonDocumentLabel = "gamestarter.json";
// This is how many bytes of a problem text FailureText keeps before it adds its fixed prefix and
// closing parenthesis, and a longer text is cut back further so that no multi-byte UTF-8 character
// is split.
constexpr size_t kFailureMessageLimit = 255;

// A value of the wrong JSON type, described for the "Failed to get config file." text.
using Problem = std::optional<std::string>;

// Example: a number under "Domain" of Foo.gamestarter.json gives "\"Domain\" of
// Foo.gamestarter.json must be a string, but is number".
std::string WrongType(const std::string& where, const char* expected, const json& value) {
    return where + " must be " + expected + ", but is " + value.type_name();
}

std::string Quoted(const std::string& key, const std::string& label) {
    return "\"" + key + "\" of " + label;
}

// The member `key` of an object; nullptr when missing or when `object` is no object.
const json* Member(const json& object, const std::string& key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A JSON null reads the same as an absent key, so the caller keeps the member's default.
bool MissingOrNull(const json* value) {
    return value == nullptr || value->is_null();
}

// Visits each non-null entry of a list value in order while `visit` returns true. A list is an
// array, a single string, or an object whose member values count in key order.
Problem WalkList(const json& list, const std::string& where,
                 const std::function<bool(const std::string&)>& visit) {
    // A lone string is one entry, and the visitor's request to stop changes nothing here.
    if (list.is_string()) {
        visit(list.get_ref<const std::string&>());
        return std::nullopt;
    }
    if (!list.is_array() && !list.is_object())
        return WrongType(where, "a list of strings", list);
    // Nulls are skipped wherever they appear, and the first non-string entry ends the walk with a
    // problem after the earlier entries were already visited.
    for (const json& entry : list) {
        if (entry.is_null())
            continue;
        if (!entry.is_string())
            return WrongType(where + " entries", "strings", entry);
        if (!visit(entry.get_ref<const std::string&>()))
            break;
    }
    return std::nullopt;
}

Problem ReadList(const json& block, const char* key, const std::string& label,
                 std::vector<std::string>& out) {
    const json* value = Member(block, key);
    if (MissingOrNull(value))
        return std::nullopt;
    // Entries are appended, so `out` should start empty, and a wrong entry type leaves the entries
    // before it in `out`.
    return WalkList(*value, Quoted(key, label), [&out](const std::string& entry) {
        out.push_back(entry);
        return true;
    });
}

Problem ReadString(const json& block, const char* key, const std::string& label, std::string& out) {
    const json* value = Member(block, key);
    if (MissingOrNull(value))
        return std::nullopt;
    if (!value->is_string())
        return WrongType(Quoted(key, label), "a string", *value);
    out = value->get<std::string>();
    return std::nullopt;
}

Problem ReadBool(const json& block, const char* key, const std::string& label, bool& out) {
    const json* value = Member(block, key);
    if (MissingOrNull(value))
        return std::nullopt;
    if (!value->is_boolean())
        return WrongType(Quoted(key, label), "a boolean", *value);
    out = value->get<bool>();
    return std::nullopt;
}

// The twelve keys of an environment block, in their order.
Problem ReadEnvironmentBlock(const json& block, const std::string& label, StarterConfig& out) {
    const std::pair<const char*, std::string*> strings[] = {
        {"LauncherName", &out.launcherName},
        {"SetupName", &out.setupName},
        {"Domain", &out.domain},
        {"SetupURL", &out.setupUrl},
        {"LauncherURL", &out.launcherUrl},
        {"RegistryRoot", &out.registryRoot},
        {"RegistryPath", &out.registryPath},
    };
    // Each read runs only while no problem has been found, so the first wrong type wins and later
    // keys stay untouched; earlier members may already be filled, which is why LoadConfiguration
    // passes a scratch record.
    Problem problem = ReadList(block, "CheckFiles", label, out.checkFiles);
    for (const auto& [key, member] : strings) {
        if (!problem)
            problem = ReadString(block, key, label, *member);
    }
    // An absent or null CheckCodeSignOption keeps the scratch record's default of true.
    if (!problem)
        problem = ReadBool(block, "CheckCodeSignOption", label, out.checkCodeSign);
    if (!problem)
        problem = ReadList(block, "CodeSignName", label, out.codeSignNames);
    if (!problem)
        problem = ReadString(block, "InstallParams", label, out.installParams);
    if (!problem)
        problem = ReadString(block, "ExecParams", label, out.execParams);
    return problem;
}

std::string DownloadFailure(const std::string& label, HttpResult result) {
    return "Failed to " + label + " file download. (ErrorCode = " + ResultText(result) + ")";
}

std::string ParsingFailure(const std::string& label, int code) {
    return "Failed to " + label + " file parsing. (ErrorCode = " + std::to_string(code) + ")";
}

// Cut at a character boundary.
std::string FailureText(const std::string& message) {
    // Example: for a 300-byte text whose byte 255 is a UTF-8 continuation byte, the length backs
    // up to the lead byte of that character, and the character is dropped whole.
    size_t length = std::min(message.size(), kFailureMessageLimit);
    while (length < message.size() && length > 0 &&
           (static_cast<unsigned char>(message[length]) & 0xC0) == 0x80) {
        --length;
    }
    return "Failed to get config file. (" + message.substr(0, length) + ")";
}

// A document is an object; the JSON null counts as an empty one.
Problem DocumentProblem(const json& doc, const std::string& label) {
    // A document that is just null passes here and then fails the member lookup, which gives
    // parsing error code 1.
    if (doc.is_object() || doc.is_null())
        return std::nullopt;
    return WrongType(label, "an object", doc);
}

// Fetches and parses one document; false with the error text set.
bool FetchDocument(const std::string& cdnBase, const std::string& path, const std::string& label,
                   json& doc, std::string& errorText) {
    std::string text;
    // A nonzero HttpResult means a failed download, and its number goes into the text through
    // ResultText.
    if (HttpResult r = HttpGetText(text, 1, cdnBase, path)) {
        errorText = DownloadFailure(label, r);
        return false;
    }
    // Parsing runs without exceptions, so bad syntax yields a discarded value, which is reported
    // as ParsingFailure code 0.
    doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        errorText = ParsingFailure(label, 0);
        return false;
    }
    if (Problem problem = DocumentProblem(doc, label)) {
        errorText = FailureText(*problem);
        return false;
    }
    return true;
}

// True when the common document lists the game (letter case aside).
bool IsGameListed(const std::string& cdnBase, const std::string& gameName, std::string& errorText) {
    json common;
    if (!FetchDocument(cdnBase, kCommonDocumentPath, kCommonDocumentLabel, common, errorText))
        return false;
    const json* games = Member(common, "service_games");
    if (MissingOrNull(games)) {
        // This file's parsing failure codes are 0 for bad syntax, 1 for a missing key and 2 for a
        // game that is not in the list.
        errorText = ParsingFailure(kCommonDocumentLabel, 1);
        return false;
    }
    bool listed = false;
    // The visitor stops the walk at the first match, so `listed` ends true only for a matching
    // name, and a wrong entry type met before any match still reports a problem.
    Problem problem = WalkList(*games, Quoted("service_games", kCommonDocumentLabel),
                               [&gameName, &listed](const std::string& name) {
                                   listed = platform::EqualsNoCase(name, gameName);
                                   return !listed;
                               });
    if (problem) {
        errorText = FailureText(*problem);
    } else if (!listed) {
        errorText = ParsingFailure(kCommonDocumentLabel, 2);
    }
    return listed && !problem;
}

// Reads the game's block for `config.mode` into `values`. False with the error text set.
bool ReadGameDocument(const StarterConfig& config, StarterConfig& values, std::string& errorText) {
    // Example: gameName "Foo" fetches config/ plus the path-encoded "Foo.gamestarter.json", and
    // the game's object is the member "Foo" inside it, matched with exact case, unlike the common
    // list.
    const std::string label = config.gameName + ".gamestarter.json";
    json doc;
    if (!FetchDocument(config.cdnBase, "config/" + UrlPathSegment(label), label, doc, errorText))
        return false;
    const json* game = Member(doc, config.gameName);
    if (MissingOrNull(game)) {
        errorText = ParsingFailure(label, 1);
        return false;
    }
    Problem problem;
    if (!game->is_object()) {
        problem = WrongType(Quoted(config.gameName, label), "an object", *game);
    } else if (const json* block = Member(*game, config.mode); MissingOrNull(block)) {
        // Nothing is filled; the required-value test then fails on the first value.
    } else if (!block->is_object()) {
        problem = WrongType(Quoted(config.mode, label), "an object", *block);
    } else {
        problem = ReadEnvironmentBlock(*block, label, values);
    }
    if (problem)
        errorText = FailureText(*problem);
    return !problem;
}

}  // namespace

int StarterConfig::LoadConfiguration(std::string& errorText) {
    try {
        // Both documents fill this scratch record first, and only after both succeed are its block
        // members moved into this object, so a failed load leaves the earlier values as they were.
        StarterConfig values;
        if (!IsGameListed(cdnBase, gameName, errorText) ||
            !ReadGameDocument(*this, values, errorText)) {
            return 0;
        }
        // Only the twelve block members are copied, and the launch copies, install path and
        // held-open folder and file are left alone.
        checkFiles = std::move(values.checkFiles);
        launcherName = std::move(values.launcherName);
        setupName = std::move(values.setupName);
        domain = std::move(values.domain);
        setupUrl = std::move(values.setupUrl);
        launcherUrl = std::move(values.launcherUrl);
        registryRoot = std::move(values.registryRoot);
        registryPath = std::move(values.registryPath);
        checkCodeSign = values.checkCodeSign;
        codeSignNames = std::move(values.codeSignNames);
        installParams = std::move(values.installParams);
        execParams = std::move(values.execParams);
        return 1;
    } catch (const std::exception& failure) {
        errorText = FailureText(failure.what());
        return 0;
    }
}
