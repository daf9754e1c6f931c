// The real starter repairing its uninstall entry while a game installer writes the same registry
// store file, as the README tells installers to: under the writers' lock, replacing the file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/fixture_server.h"
#include "support/process_runner.h"
#include "support/starter_sandbox.h"
#include "support/temp_dir.h"

namespace {

// Adds one key per round to HKLM.json and points the starter's uninstall icon elsewhere, so that
// every starter run has a value to repair; counts the rounds and the repairs it saw.
constexpr const char* kInstaller = R"PY(
import fcntl, json, os, sys
folder, stop, report = sys.argv[1:4]
store = os.path.join(folder, "HKLM.json")
uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quendle게임 스타터_is1"
rounds = repairs = 0
while not os.path.exists(stop):
    with open(os.path.join(folder, ".lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            with open(store) as f:
                doc = json.load(f)
        except FileNotFoundError:
            doc = {}
        entry = doc.setdefault(uninstall, {})
        repairs += entry.get("DisplayIcon", "").startswith("C:\\Users\\Default")
        entry["DisplayIcon"] = "C:\\Games\\elsewhere.exe"
        doc["Software\\Installer\\k%d" % rounds] = {"InstallPath": "/games/%d" % rounds}
        with open(store + ".installer", "w") as f:
            json.dump(doc, f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(store + ".installer", store)
    rounds += 1
with open(report, "w") as f:
    json.dump({"rounds": rounds, "repairs": repairs}, f)
)PY";

TEST(StoreWritersTest, AnInstallerWritingBesideRepeatedStarterRunsLosesNoKey) {
    testsupport::FixtureServer server;
    testsupport::StarterSandbox sandbox;
    sandbox.WriteDeployment(server.Routed());
    testsupport::WriteFile(sandbox / "installer.py", kInstaller);
    testsupport::WriteFile(sandbox.RegistryFolder() + "/HKLM.json", "{}");
    testsupport::BackgroundProcess installer(
        "/usr/bin/python3", {sandbox / "installer.py", sandbox.RegistryFolder(), sandbox / "stop",
                             sandbox / "report.json"});

    for (int run = 0; run < 12; ++run)
        sandbox.Run({"quendlegamestarter://g|real|x|C"});
    testsupport::WriteFile(sandbox / "stop", "");
    ASSERT_EQ(installer.Wait(std::chrono::seconds(30)), 0);

    const auto report = nlohmann::json::parse(testsupport::ReadFile(sandbox / "report.json"));
    const auto store =
        nlohmann::json::parse(testsupport::ReadFile(sandbox.RegistryFolder() + "/HKLM.json"));
    const int rounds = report["rounds"];
    EXPECT_GT(report["repairs"].get<int>(), 0) << "the starter never wrote beside the installer";
    for (int i = 0; i < rounds; ++i)
        EXPECT_TRUE(store.contains("Software\\Installer\\k" + std::to_string(i))) << i;
}

}  // namespace
