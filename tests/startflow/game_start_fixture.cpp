/*
 * Implements the end-to-end fixture for starter runs. The constructor builds a default environment
 * block, routes the CDN, download and telemetry hosts to the fixture server and writes the
 * deployment file that the runs read. Run goes through Observe, which republishes the
 * configuration from the current block_, clears the recorded requests and runs the starter to its
 * end. It then turns the telemetry POST bodies into Steps, the standard-error lines into message
 * texts and the download GETs into fetched paths. StartedPrograms reads the fake game's log of the
 * programs it was started as.
 */
#include "startflow/game_start_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/message_box.h"

using nlohmann::json;

namespace gamestart {

namespace {

constexpr const char* kCaption = "Quendle Game Starter";
constexpr const char* kTelemetryPath = "/api/v1/prod/json";

// Keeps only the lines that begin with the caption and ": ", so any other diagnostics on standard
// error are ignored.
std::vector<std::string> MessagesOf(const std::string& err) {
    const std::string prefix = std::string(kCaption) + ": ";
    std::vector<std::string> messages;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0)
            messages.push_back(line);
    }
    return messages;
}

// Configuration and telemetry requests are left out, so "fetched" holds only game downloads and
// loading-window files.
std::vector<std::string> FetchedPaths(const std::vector<testsupport::RecordedRequest>& requests) {
    std::vector<std::string> paths;
    for (const auto& request : requests) {
        if (request.method == "GET" && (request.path.rfind("/games/", 0) == 0 ||
                                        request.path.find("ZPLoading") != std::string::npos)) {
            paths.push_back(request.path);
        }
    }
    return paths;
}

std::string ReadBinary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Step& step) {
    return out << "{" << step.action << ", " << step.result << ", \"" << step.description << "\"}";
}

// Bodies are parsed without exceptions. Missing fields become "" through value(). The key is taken
// from the first record only, and stays unchanged when there are no posts.
std::vector<Step> StepsOf(const std::vector<testsupport::RecordedRequest>& posts,
                          std::string& sequenceKey) {
    std::vector<Step> steps;
    for (const auto& post : posts) {
        json record = json::parse(post.body, nullptr, false);
        const json& data = record["data"];
        if (steps.empty())
            sequenceKey = data.value("sequence_key", "");
        steps.push_back({data.value("action_code", ""), data.value("action_result", ""),
                         data.value("description", "")});
    }
    return steps;
}

// The texts cover the numbers 19 to 22, found at index number - 19. For example, 22 selects the
// fourth text.
std::string MessageText(int number) {
    const char* texts[] = {
        "[오류번호:19] 설정 파일 정보를 가져올 수 없습니다.\n\nPC 재 시작 후에도 동일한 오류가 "
        "발생할 경우 고객센터로 문의해주세요.",
        "[오류번호:20] 설정 파일 정보를 가져올 수 없습니다.\n\nPC 재 시작 후에도 동일한 오류가 "
        "발생할 경우 고객센터로 문의해주세요.",
        "[오류번호:21] 게임 설치 파일을 다운로드 받을수 없습니다.\n\nPC 재 시작 후에도 동일한 "
        "오류가 발생할 경우 고객센터로 문의해주세요.",
        "[오류번호:22] 게임 런처 파일을 다운로드 받을수 없습니다.\n\nPC 재 시작 후에도 동일한 "
        "오류가 발생할 경우 고객센터로 문의해주세요.",
    };
    return platform::MessageBoxConsoleLine(texts[number - 19], kCaption);
}

// START and SELFUPDATE use Step's default result "00000000" and an empty description.
std::vector<Step> Steps(std::vector<Step> gameSteps) {
    std::vector<Step> steps = {{"START"}, {"SELFUPDATE"}};
    steps.insert(steps.end(), gameSteps.begin(), gameSteps.end());
    return steps;
}

// The install folder exists before any test writes into it. Domain ends in "/games", so downloads
// land under the server's games/ folder, where PublishFile writes. Routing kDownloadHost too sends
// those downloads to the same server, and registryDir points the starter at the sandbox's registry
// store.
GameStartTest::GameStartTest() {
    std::filesystem::create_directories(InstallFolder());
    block_ = {{"LauncherName", "Launcher.exe"},
              {"SetupName", "Setup.exe"},
              {"Domain", std::string(kDownloadHost) + "/games"},
              {"SetupURL", "/setup/"},
              {"LauncherURL", "/launcher/"},
              {"RegistryRoot", "hklm"},
              {"RegistryPath", "Software\\Quendle\\mygame"},
              {"CheckCodeSignOption", false},
              {"InstallParams", "-install {GAMENAME} -key={KEY}"},
              {"ExecParams",
               "-mode={Mode} -key={KEY} -enc={EncStr} -mid={MID} -ch={CHANNEL} -ag={AGENT}"}};
    platform::Deployment base;
    base.cdnHost = "cdn.quendle.test";
    base.telemetryHost = "telemetry.quendle.test";
    deployment_ = server_.Routed(base, {kDownloadHost});
    deployment_.registryDir = dir_.RegistryFolder();
    deploymentFile_ = dir_.DeploymentFile();
    SaveDeployment();
}

void GameStartTest::SaveDeployment() {
    testsupport::FixtureServer::WriteDeployment(deploymentFile_, deployment_);
}

void GameStartTest::PublishConfiguration() {
    // This re-dumps block_ and serviceGames_ on every call, so changes a test makes after
    // construction take effect at the next Run.
    server_.PutFile("live/config/gamestarter.json", json{{"service_games", serviceGames_}}.dump());
    server_.PutFile("live/config/" + game_ + ".gamestarter.json",
                    json{{game_, {{"real", block_}}}}.dump(2));
}

void GameStartTest::PublishProgram(const std::string& pathUnderDomain) {
    PublishFile(pathUnderDomain, ReadBinary(QUENDLE_FAKE_GAME_BINARY));
}

void GameStartTest::PublishFile(const std::string& pathUnderDomain, const std::string& content) {
    server_.PutFile("games/" + pathUnderDomain, content);
}

void GameStartTest::RegisterInstallPath(const std::string& path, const std::string& root) {
    // The whole file of the root is rewritten, so a second call replaces the first call's entry
    // for that root. The key differs in case from block_'s RegistryPath.
    json store = {{"Software\\Quendle\\MyGame", {{"InstallPath", path}}}};
    testsupport::WriteFile(dir_ / ("registry/" + root + ".json"), store.dump(2));
}

void GameStartTest::InstallProgram(const std::string& relative) {
    InstallFile(relative, ReadBinary(QUENDLE_FAKE_GAME_BINARY));
    // owner_exec is added so the fake game can be started directly from the install folder.
    std::filesystem::permissions(InstallFolder() + "/" + relative,
                                 std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
}

void GameStartTest::InstallFile(const std::string& relative, const std::string& content) {
    testsupport::WriteFile(InstallFolder() + "/" + relative, content);
}

std::string GameStartTest::StarterCopy() {
    const std::string copy = dir_ / "starter/quendlegamestarter";
    std::filesystem::create_directories(dir_ / "starter");
    std::filesystem::copy_file(QUENDLE_STARTER_BINARY, copy,
                               std::filesystem::copy_options::overwrite_existing);
    return copy;
}

// environment_ is applied after the log variable, so a test can override where the fake game logs.
testsupport::ProcessOptions GameStartTest::StarterOptions() const {
    testsupport::ProcessOptions options = dir_.Options();
    options.environment["QUENDLE_FAKE_GAME_LOG"] = dir_ / "programs.log";
    for (const auto& [name, value] : environment_)
        options.environment[name] = value;
    return options;
}

StarterRun GameStartTest::Run(const std::string& url, const std::string& starter) {
    return Observe([&] { return testsupport::RunProcess(starter, {url}, StarterOptions()); });
}

// Clearing the requests after publishing limits the recorded requests to this run. start() returns
// only when the process has ended, so every request is in by then.
StarterRun GameStartTest::Observe(const std::function<testsupport::ProcessResult()>& start) {
    PublishConfiguration();
    server_.ClearRequests();
    StarterRun run;
    run.process = start();
    run.steps = StepsOf(server_.RequestsTo(kTelemetryPath), run.sequenceKey);
    run.messages = MessagesOf(run.process.err);
    run.fetched = FetchedPaths(server_.Requests());
    return run;
}

// Polls every 20 ms for up to 15 s until `count` lines exist. The 300 ms pause and the final
// re-read let a program that starts late show up in the size checks. With a count of 0 only the
// pause applies. Lines that are not JSON become discarded values instead of throwing.
std::vector<json> GameStartTest::StartedPrograms(size_t count) {
    using namespace std::chrono_literals;
    auto read = [this] {
        std::vector<json> records;
        std::istringstream lines(testsupport::ReadFile(dir_ / "programs.log"));
        for (std::string line; std::getline(lines, line);)
            records.push_back(json::parse(line, nullptr, false));
        return records;
    };
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (read().size() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(300ms);
    return read();
}

}  // namespace gamestart
