/*
 * Checks how deployment settings are parsed from JSON text, loaded from a file and installed for
 * the running program. Unit cases call ParseDeployment directly and compare the fields of a
 * Deployment with those of a default-constructed one. Sandbox cases run the starter binary, with
 * the deployment file named by QUENDLE_STARTER_DEPLOYMENT or placed beside the program. For a bad
 * or exposed file they expect exit status 2, a single error line naming the file, and no request
 * at the fixture server. The last cases read LoadDeployment and InstallDeployment results back
 * through CurrentDeployment, then install an empty Deployment so later tests start from the
 * defaults.
 */
#include "platform/deployment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/fixture_server.h"
#include "support/scoped_env.h"
#include "support/starter_sandbox.h"
#include "support/temp_dir.h"

using namespace platform;

// Every known key is set at once, plus the unknown key "somethingNew"; the parse still returning
// no error shows that unknown keys are accepted. The second connectTo entry uses a bracketed IPv6
// address.
TEST(DeploymentTest, ReadsEveryKeyAndResolvesRelativePaths) {
    const std::string text = R"({
        "cdnHost": "cdn.example.test", "telemetryHost": "t.example.test",
        "securityCenterHosts": {"live": "l", "stage": "s", "qa": "q"},
        "specApiHosts": {"live": "sl", "dev": "sd"},
        "connectTo": ["cdn.example.test:443:127.0.0.1:8443", "x:80:[::1]:8080"],
        "caFile": "ca.pem", "registryDir": "/var/reg", "codeSigningRoots": "roots.pem",
        "plainHttpDownloads": true, "selfUpdate": false, "somethingNew": 5})";
    Deployment d;
    // The second argument is the name that error messages carry, as the rejection test shows. The
    // third is the folder that relative paths are joined with.
    ASSERT_FALSE(ParseDeployment(text, "/etc/q/deployment.json", "/etc/q", d));
    EXPECT_EQ(d.cdnHost, "cdn.example.test");
    EXPECT_EQ(d.telemetryHost, "t.example.test");
    EXPECT_EQ(d.securityCenterHosts.stage, "s");
    EXPECT_EQ(d.specApiHosts.dev, "sd");
    EXPECT_EQ(d.connectTo.size(), 2u);
    // The relative "ca.pem" joined with "/etc/q" gives "/etc/q/ca.pem", and "roots.pem" gives
    // "/etc/q/roots.pem". The absolute registryDir "/var/reg" is kept as written.
    EXPECT_EQ(d.caFile, "/etc/q/ca.pem");
    EXPECT_EQ(d.registryDir, "/var/reg");
    EXPECT_EQ(d.codeSigningRoots, "/etc/q/roots.pem");
    EXPECT_TRUE(d.plainHttpDownloads);
    EXPECT_FALSE(d.selfUpdate);
}

// Parsing sets only the keys present. Every other field must keep what a default-constructed
// Deployment holds, and here that leaves selfUpdate true and caFile empty.
TEST(DeploymentTest, MissingKeysKeepDefaults) {
    Deployment d;
    ASSERT_FALSE(ParseDeployment(R"({"cdnHost": "c"})", "f", "/", d));
    EXPECT_EQ(d.telemetryHost, Deployment{}.telemetryHost);
    EXPECT_TRUE(d.connectTo.empty());
    EXPECT_TRUE(d.caFile.empty());
    EXPECT_FALSE(d.plainHttpDownloads);  // downloads stay on HTTPS unless a deployment says so
    EXPECT_TRUE(d.selfUpdate);
}

// Each malformed document must give an error whose key names the offending JSON key, dotted for a
// nested one such as "securityCenterHosts.qa". The key is empty when the document as a whole is
// not valid JSON or not an object. Every message must carry the file name passed in.
TEST(DeploymentTest, RejectsBadDocumentsNamingTheKey) {
    struct Case {
        const char* text;
        const char* key;
    } cases[] = {
        {"{not json", ""},
        {"[1, 2]", ""},
        {"{} // trailing\n/* unterminated", ""},
        {R"({"cdnHost": 5})", "cdnHost"},
        {R"({"securityCenterHosts": "x"})", "securityCenterHosts"},
        {R"({"securityCenterHosts": {"qa": true}})", "securityCenterHosts.qa"},
        {R"({"connectTo": "a:443:b:1"})", "connectTo"},
        {R"({"connectTo": ["a:443:b"]})", "connectTo"},
        {R"({"connectTo": ["a:https:b:1"]})", "connectTo"},
        {R"({"connectTo": ["a:443:b:99999"]})", "connectTo"},
        {R"({"caFile": null})", "caFile"},
        {R"({"plainHttpDownloads": "yes"})", "plainHttpDownloads"},
        {R"({"selfUpdate": "false"})", "selfUpdate"},
    };
    // The cases show the rules. Comments are allowed, but an unterminated block comment is not.
    // connectTo must be an array, each entry with four colon-separated parts and a numeric port no
    // higher than 65535, so "a:https:b:1" and port 99999 fail. A null caFile and the strings "yes"
    // and "false" used as booleans are refused.
    for (const auto& c : cases) {
        Deployment d;
        auto error = ParseDeployment(c.text, "dep.json", "/", d);
        ASSERT_TRUE(error) << c.text;
        EXPECT_EQ(error->key, c.key) << c.text;
        EXPECT_NE(error->Message().find("dep.json"), std::string::npos);
    }
}

// The real program refuses a bad deployment file before doing anything else.
TEST(DeploymentTest, ProgramExitsWithStatusTwoOnBadFile) {
    // One sandbox serves both cases; each case rewrites the deployment file before its run.
    testsupport::StarterSandbox sandbox;
    struct Case {
        std::string content;
        std::string expected;
    } cases[] = {
        {R"({"telemetryHost": ["x"]})", "\"telemetryHost\""},
        {"garbage", "not valid JSON"},
    };
    for (const auto& c : cases) {
        sandbox.WriteDeploymentText(c.content);
        // A launch argument is passed, so the checks below show the refusal comes before the run
        // creates its lock file, not merely that an idle run exits early.
        auto result = sandbox.Run({"quendlegamestarter://g|real|x|C"});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find(sandbox.DeploymentFile()), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
        // Exactly one newline: the whole refusal is a single line on standard error, naming the
        // file and the problem.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
        EXPECT_FALSE(testsupport::FileExists(sandbox.RuntimeFolder() + "/__ZP_STARTER__.lock"));
    }
    // A deployment path that does not exist is refused with status 2 too, even with no arguments.
    sandbox.environment["QUENDLE_STARTER_DEPLOYMENT"] = sandbox / "absent.json";
    EXPECT_EQ(sandbox.Run({}).exitCode, 2);
}

// The example shipped with the program documents the built-in values; it must parse and agree
// with them, so that copying it changes nothing but what the reader edits.
TEST(DeploymentTest, PackagedExampleParsesToTheDefaults) {
    const std::string file = std::string(QUENDLE_SOURCE_DIR) + "/packaging/deployment.json";
    Deployment d;
    // cdnHost is changed first, so that equality with the default below proves the packaged file
    // set it rather than leaving the field alone.
    d.cdnHost = "changed";
    auto error = ParseDeployment(testsupport::ReadFile(file), file, "/etc/quendlegamestarter", d);
    ASSERT_FALSE(error) << error->Message();
    const Deployment defaults;
    EXPECT_EQ(d.cdnHost, defaults.cdnHost);
    EXPECT_EQ(d.telemetryHost, defaults.telemetryHost);
    EXPECT_EQ(d.securityCenterHosts.live, defaults.securityCenterHosts.live);
    EXPECT_EQ(d.securityCenterHosts.stage, defaults.securityCenterHosts.stage);
    EXPECT_EQ(d.securityCenterHosts.qa, defaults.securityCenterHosts.qa);
    EXPECT_EQ(d.specApiHosts.live, defaults.specApiHosts.live);
    EXPECT_EQ(d.specApiHosts.dev, defaults.specApiHosts.dev);
    EXPECT_EQ(d.connectTo, defaults.connectTo);
    EXPECT_EQ(d.caFile, defaults.caFile);
    EXPECT_EQ(d.registryDir, defaults.registryDir);
    EXPECT_EQ(d.codeSigningRoots, defaults.codeSigningRoots);
}

// Without the variable, a deployment.json next to the program is the one read; one that is there
// but cannot be read stops the program instead of leaving it on the defaults.
TEST(DeploymentTest, FileNextToTheProgramIsFoundEvenWhenUnreadable) {
    struct Case {
        const char* name;
        bool folder;  // deployment.json is a folder: present, not readable as a file
        const char* content;
        int exitCode;
        const char* expected;
    } cases[] = {
        {"unreadable", true, "", 2, "cannot be read"},
        {"not JSON", false, "garbage", 2, "not valid JSON"},
        {"valid, with comments", false, "// hosts\n{\"cdnHost\": \"c.invalid\"}", 1, ""},
    };
    for (const auto& c : cases) {
        testsupport::StarterSandbox sandbox;
        // With the variable unset, the program must look for deployment.json in the folder of its
        // own binary.
        sandbox.environment["QUENDLE_STARTER_DEPLOYMENT"] = std::nullopt;
        std::filesystem::create_directory(sandbox / "bin");
        const std::string program = sandbox / "bin/quendlegamestarter";
        const std::string beside = sandbox / "bin/deployment.json";
        // The binary is copied into bin/ so that the file beside it is one this case controls; the
        // copy's mode is then set to owner read, write and execute only.
        std::filesystem::copy_file(QUENDLE_STARTER_BINARY, program);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        // A folder named deployment.json is present but cannot be read as a file; the run must
        // stop on it rather than fall back to the defaults.
        if (c.folder)
            std::filesystem::create_directory(beside);
        else
            testsupport::WriteFile(beside, c.content);
        // The valid case, comments and all, is accepted, so its run gets past the deployment and
        // ends with status 1 instead of 2.
        auto result = sandbox.Run({}, program);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << result.err;
        // For the valid case expected is "", and find of an empty string returns 0, so this check
        // passes for any output.
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << c.name << result.err;
        // Only refusals, status 2, must name the path of the file beside the program.
        if (c.exitCode == 2) {
            EXPECT_NE(result.err.find(beside), std::string::npos) << result.err;
        }
    }
}

// A deployment file that another user could change, or swap from above, chooses the programs a
// run starts: the program refuses it before any network exchange.
TEST(DeploymentTest, ProgramRefusesAFileOthersCouldChange) {
    // A user id other than the test's; giving a file to it with chown needs root, hence needsRoot
    // on those cases.
    constexpr uid_t kOtherUser = 65534;
    struct Case {
        const char* what;
        void (*prepare)(const std::string& folder, const std::string& file);
        bool refused;
        bool needsRoot = false;
    } cases[] = {
        {"private", [](const std::string&, const std::string&) {}, false},
        {"file writable by the group",
         [](const std::string&, const std::string& file) { chmod(file.c_str(), 0664); }, true},
        {"file writable by others",
         [](const std::string&, const std::string& file) { chmod(file.c_str(), 0646); }, true},
        {"folder writable by others",
         [](const std::string& folder, const std::string&) { chmod(folder.c_str(), 0777); }, true},
        {"folder writable by the group",
         [](const std::string& folder, const std::string&) { chmod(folder.c_str(), 0775); }, true},
        {"sticky folder writable by all",
         [](const std::string& folder, const std::string&) { chmod(folder.c_str(), 01777); },
         false},
        {"file of another user",
         [](const std::string&, const std::string& file) {
             ASSERT_EQ(chown(file.c_str(), kOtherUser, kOtherUser), 0);
         },
         true, true},
        {"folder of another user",
         [](const std::string& folder, const std::string&) {
             ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0);
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases that need chown are skipped, with a printed note, when the test does not run as
        // root.
        if (c.needsRoot && geteuid() != 0) {
            std::cout << "skipped \"" << c.what
                      << "\": handing a file to another user needs root\n";
            continue;
        }
        testsupport::FixtureServer server;
        testsupport::StarterSandbox sandbox;
        const std::string folder = sandbox / "etc/quendle";
        const std::string file = folder + "/deployment.json";
        std::filesystem::create_directories(folder);
        // Each case starts from a folder of mode 0755 and a file of mode 0644, so any refusal is
        // due to the one change that prepare makes.
        chmod(folder.c_str(), 0755);
        // The written deployment comes from server.Routed(), and server.Requests() is how the test
        // sees whether any exchange happened.
        testsupport::FixtureServer::WriteDeployment(file, server.Routed());
        chmod(file.c_str(), 0644);
        // The sticky all-writable folder is expected to pass: with the sticky bit set, others may
        // add files there but cannot rename or remove one they do not own.
        c.prepare(folder, file);
        sandbox.environment["QUENDLE_STARTER_DEPLOYMENT"] = file;

        auto result = sandbox.Run({"quendlegamestarter://g|real|x|C"});

        // Accepted cases must get past the deployment checks and reach the server at least once;
        // any exit status other than 2 will do.
        if (!c.refused) {
            EXPECT_NE(result.exitCode, 2) << result.err;
            EXPECT_FALSE(server.Requests().empty());
            continue;
        }
        // A refusal must print exactly this one line and send no request.
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err, "quendlegamestarter: deployment file " + file +
                                  ": may be changed by other users (it, or a folder above it, "
                                  "belongs to another user or is writable by group or others)\n");
        EXPECT_TRUE(server.Requests().empty());
    }
}

// The files and the folder a deployment file names choose the programs a run starts as much as
// the file itself: the trust anchors of the connections and of the signatures, and the registry
// store that names the game's folder. One that another user could change is refused.
TEST(DeploymentTest, ProgramRefusesNamedFilesOthersCouldChange) {
    struct Case {
        const char* key;
        // A pointer to the Deployment member that this case points into the shared folder.
        std::string platform::Deployment::*member;
        bool folder;
    } cases[] = {
        {"caFile", &platform::Deployment::caFile, false},
        {"codeSigningRoots", &platform::Deployment::codeSigningRoots, false},
        {"registryDir", &platform::Deployment::registryDir, true},
    };
    for (const Case& c : cases) {
        // Each key is tried under a private folder (0755), which must be accepted, and under a
        // folder writable by all (0777), which must be refused.
        for (const mode_t folderMode : {mode_t{0755}, mode_t{0777}}) {
            SCOPED_TRACE(std::string(c.key) + (folderMode == 0777 ? " open" : " private"));
            testsupport::FixtureServer server;
            testsupport::StarterSandbox sandbox;
            const std::string folder = sandbox / "shared";
            std::filesystem::create_directories(folder);
            chmod(folder.c_str(), folderMode);
            platform::Deployment deployment = server.Routed();
            // path is a reference into deployment, so assigning to it sets whichever member the
            // case chose.
            std::string& path = deployment.*(c.member);
            if (c.folder) {
                path = folder + "/registry";  // made later, below the open folder
            } else {
                path = folder + "/roots.pem";
                // A real certificate file is copied in, so that in the private case the named file
                // exists and can be read.
                std::filesystem::copy_file(server.caFile(), path);
                chmod(path.c_str(), 0644);
            }
            sandbox.WriteDeployment(deployment);

            auto result = sandbox.Run({"quendlegamestarter://g|real|x|C"});

            // Private folder: the run must pass the deployment checks and contact the server.
            if (folderMode == 0755) {
                EXPECT_NE(result.exitCode, 2) << result.err;
                EXPECT_FALSE(server.Requests().empty());
                continue;
            }
            // The refusal names the key in quotes after the file, and again no request may reach
            // the server.
            EXPECT_EQ(result.exitCode, 2);
            EXPECT_EQ(result.err, "quendlegamestarter: deployment file " +
                                      sandbox.DeploymentFile() + ": key \"" + c.key +
                                      "\": names a file or folder that other users may change "
                                      "(it, or a folder above it, belongs to another user or is "
                                      "writable by group or others)\n");
            EXPECT_TRUE(server.Requests().empty());
        }
    }
}

// The trust anchors are read at start-up; a named file that is not there, or is no regular file,
// would leave the run trusting something else: the program refuses it before any exchange.
TEST(DeploymentTest, ProgramRefusesTrustFilesItCannotRead) {
    struct Case {
        const char* what;
        void (*make)(const std::string& path);
        const char* reason;
    } cases[] = {
        {"missing", [](const std::string&) {}, "names a file that does not exist"},
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); },
         "names something that is not a readable regular file"},
        {"a FIFO", [](const std::string& path) { mkfifo(path.c_str(), 0600); },
         "names something that is not a readable regular file"},
    };
    // Both trust-anchor keys face all three cases: a path that does not exist, a directory, and a
    // FIFO.
    for (const char* key : {"caFile", "codeSigningRoots"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(key) + ", " + c.what);
            testsupport::FixtureServer server;
            testsupport::StarterSandbox sandbox;
            platform::Deployment deployment = server.Routed();
            const std::string path = sandbox / "anchors.pem";
            (std::string(key) == "caFile" ? deployment.caFile : deployment.codeSigningRoots) = path;
            // The FIFO is readable by its owner yet is not a regular file, and it must be refused
            // like the folder.
            c.make(path);
            sandbox.WriteDeployment(deployment);

            auto result = sandbox.Run({"quendlegamestarter://g|real|x|C"});

            EXPECT_EQ(result.exitCode, 2);
            EXPECT_EQ(result.err, "quendlegamestarter: deployment file " +
                                      sandbox.DeploymentFile() + ": key \"" + key +
                                      "\": " + c.reason + "\n");
            EXPECT_TRUE(server.Requests().empty());
        }
    }
}

// What start-up checked is what the run trusts: the bytes of caFile and codeSigningRoots are
// kept when the deployment is loaded, and a link to them re-pointed afterwards changes nothing.
TEST(DeploymentTest, LoadingKeepsTheTrustFilesAsChecked) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
    const std::string anchors = dir / "anchors";
    const std::string links = dir / "links";  // others may re-point the links here
    std::filesystem::create_directories(anchors);
    std::filesystem::create_directories(links);
    // The load is expected to succeed even though links is writable by all, since a path is judged
    // by where its links lead, and here they lead into anchors.
    chmod(links.c_str(), 0777);
    testsupport::WriteFile(anchors + "/ca.pem", "checked CA\n");
    testsupport::WriteFile(anchors + "/roots.pem", "checked roots\n");
    testsupport::WriteFile(anchors + "/other.pem", "another user's CA\n");
    std::filesystem::create_symlink(anchors + "/ca.pem", links + "/ca.pem");
    std::filesystem::create_symlink(anchors + "/roots.pem", links + "/roots.pem");
    // Relative paths in the file are joined with the folder holding deployment.json, so
    // "links/ca.pem" names dir/links/ca.pem, as the caFile check below shows.
    testsupport::WriteFile(dir / "deployment.json",
                           R"({"caFile": "links/ca.pem", "codeSigningRoots": "links/roots.pem",
                               "registryDir": "registry"})");
    env.Set("QUENDLE_STARTER_DEPLOYMENT", dir / "deployment.json");

    auto error = LoadDeployment();

    ASSERT_FALSE(error) << error->Message();
    // After the load, both links are re-pointed at other.pem, as any user could do, since links is
    // writable by all.
    for (const char* link : {"/ca.pem", "/roots.pem"}) {
        std::filesystem::remove(links + link);
        std::filesystem::create_symlink(anchors + "/other.pem", links + link);
    }
    const Deployment& loaded = CurrentDeployment();
    // caFile still holds the link path, and reading through it now gives the other file; the kept
    // contents are the bytes read at load time.
    EXPECT_EQ(loaded.caFile, links + "/ca.pem");
    EXPECT_EQ(loaded.caFileContent, "checked CA\n");
    EXPECT_EQ(loaded.codeSigningRootsContent, "checked roots\n");
    EXPECT_EQ(testsupport::ReadFile(loaded.caFile), "another user's CA\n");
    // Installing an empty Deployment resets the current deployment so later tests see the
    // defaults.
    InstallDeployment({});
}

// A deployment made in code names its trust files only: installing it reads them once, and
// one that cannot be read trusts nothing rather than the system's bundle.
TEST(DeploymentTest, InstallingReadsTrustFilesNamedWithoutTheirContent) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "ca.pem", "CA\n");
    Deployment d;
    d.caFile = dir / "ca.pem";
    d.codeSigningRoots = dir / "missing.pem";
    // Installing reads caFile at that moment; rewriting the file afterwards must not change the
    // kept content.
    InstallDeployment(d);
    testsupport::WriteFile(dir / "ca.pem", "changed\n");

    EXPECT_EQ(CurrentDeployment().caFileContent, "CA\n");
    // An unreadable codeSigningRoots gives empty content. That differs from nullopt, which is what
    // an empty Deployment with no caFile holds, as the last check shows.
    EXPECT_EQ(CurrentDeployment().codeSigningRootsContent, "");
    InstallDeployment({});
    EXPECT_EQ(CurrentDeployment().caFileContent, std::nullopt);
}
