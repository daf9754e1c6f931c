#pragma once
// The game the benchmarks start: installed in a folder of its own with every file present and
// the signature test off, its configuration on the fixture server's live CDN.
#include <string>

#include "support/fixture_server.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace bench {

// The launch URL that starts it.
inline const std::string kGameLaunchUrl =
    "quendlegamestarter://benchgame|real|Game|CRED|m01|web|ch";

// Publishes the configuration on `server` and installs `program` as the game under `dir`, with
// the registry store in dir/registry.
void InstallGame(const testsupport::FixtureServer& server, const testsupport::TempDir& dir,
                 const std::string& program);

// A starter run inside `dir`: its deployment file dir/deployment.json, its lock, temporary and
// cache folders there, and no display.
testsupport::ProcessOptions StarterRunOptions(const testsupport::TempDir& dir);

}  // namespace bench
