#pragma once
// End-to-end runs of the real starter binary: the fixture server is the configuration CDN, the
// game download host and the telemetry collector; the registry store, install folder, temporary
// folder and lock folder live in a temporary folder; the fake game stands in for every program
// the starter starts and records how it was started.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "platform/deployment.h"
#include "support/fixture_server.h"
#include "support/process_runner.h"
#include "support/starter_sandbox.h"

namespace gamestart {

// One telemetry record as the collector received it.
struct Step {
    Step(std::string actionCode, std::string actionResult = "00000000", std::string text = "")
        : action(std::move(actionCode)),
          result(std::move(actionResult)),
          description(std::move(text)) {}

    std::string action;
    std::string result;
    std::string description;  // "" when the record has none
    bool operator==(const Step&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Step& step);

struct StarterRun {
    testsupport::ProcessResult process;
    std::vector<Step> steps;
    std::string sequenceKey;            // of the first record
    std::vector<std::string> messages;  // texts of the message boxes, in order
    std::vector<std::string> fetched;   // GET paths under /games/ and of the loading window
};

// The steps of the collector's records, in order; `sequenceKey` gets the first record's.
std::vector<Step> StepsOf(const std::vector<testsupport::RecordedRequest>& posts,
                          std::string& sequenceKey);

// The texts of the message boxes by error number.
std::string MessageText(int number);

class GameStartTest : public ::testing::Test {
protected:
    static constexpr const char* kDownloadHost = "downloads.quendle.test";

    GameStartTest();

    // The environment block of the game's document and the list of served games, published by
    // PublishConfiguration.
    nlohmann::json block_;
    std::string game_ = "mygame";
    nlohmann::json serviceGames_ = {"othergame", "mygame"};

    // Publishes gamestarter.json listing the game and the game's document with block_ for
    // "real".
    void PublishConfiguration();
    // Puts the fake game on the download host at `pathUnderDomain` ("launcher/Launcher.exe").
    void PublishProgram(const std::string& pathUnderDomain);
    void PublishFile(const std::string& pathUnderDomain, const std::string& content);

    // Records the install folder in the registry store, as the game's installer does, in the
    // file of a root (the configured one unless named).
    void RegisterInstallPath(const std::string& path, const std::string& root = "HKLM");
    // Copies the fake game into the install folder under a relative name.
    void InstallProgram(const std::string& relative);
    void InstallFile(const std::string& relative, const std::string& content);
    std::string InstallFolder() const { return dir_ / "install"; }
    // The user's private temporary folder, where installers go.
    std::string TempFolder() const { return dir_ / "cache/quendlegamestarter/tmp"; }
    // $TMPDIR of the runs.
    std::string SharedTempFolder() const { return dir_.TempFolder(); }
    std::string WorkingFolder() const { return dir_.WorkingFolder(); }

    // Runs `starter` (the built binary unless a copy is named) with one launch URL.
    StarterRun Run(const std::string& url, const std::string& starter = QUENDLE_STARTER_BINARY);
    // Publishes the configuration, lets `start` run a starter to its end and gathers what the
    // server and the starter's standard error saw of it.
    StarterRun Observe(const std::function<testsupport::ProcessResult()>& start);
    // The environment, folders and time limit of each run.
    testsupport::ProcessOptions StarterOptions() const;
    // A copy of the starter in a folder of its own (for the loading window beside it).
    std::string StarterCopy();

    // The fake game's records, once `count` have been written (fewer after the time-out), and
    // after a short pause in which no further program may start.
    std::vector<nlohmann::json> StartedPrograms(size_t count);

    // Further environment of the runs (and so of the programs they start).
    std::map<std::string, std::string> environment_;

    // Writes deployment_ for the next runs.
    void SaveDeployment();

    testsupport::StarterSandbox dir_;
    testsupport::FixtureServer server_;
    platform::Deployment deployment_;
    std::string deploymentFile_;
};

// The steps every game start reports before the game's own.
std::vector<Step> Steps(std::vector<Step> gameSteps);

}  // namespace gamestart
