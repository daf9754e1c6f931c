#pragma once
// A fixture server with the CDN and telemetry hosts routed to it, and a temporary folder.
#include <gtest/gtest.h>

#include <string>

#include "platform/deployment.h"
#include "support/fixture_server.h"
#include "support/temp_dir.h"

namespace nettest {

inline const std::string kCdn = "cdn.quendle.test";
inline const std::string kTelemetry = "telemetry.quendle.test";

// Routes the test hosts to `server` for the requests made in this process.
inline void RouteTo(const testsupport::FixtureServer& server) {
    platform::Deployment base;
    base.cdnHost = kCdn;
    base.telemetryHost = kTelemetry;
    platform::InstallDeployment(server.Routed(base));
}

class NetTest : public ::testing::Test {
protected:
    void SetUp() override { RouteTo(server); }
    void TearDown() override { platform::InstallDeployment(platform::Deployment{}); }

    std::string Local(const std::string& name) const { return dir / name; }

    testsupport::FixtureServer server;
    testsupport::TempDir dir;
};

}  // namespace nettest
