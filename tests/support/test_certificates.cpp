#include "support/test_certificates.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace testsupport {

void RunOpenssl(const std::vector<std::string>& arguments) {
    // The fixed path picks the system openssl whatever PATH says; a non-zero exit throws with its
    // standard error, so MakeTestCertificates returns only after all three steps succeed.
    ProcessResult result = RunProcess("/usr/bin/openssl", arguments);
    if (result.exitCode != 0)
        throw std::runtime_error("openssl " + arguments.front() + " failed: " + result.err);
}

namespace {

std::string SubjectAltNames(const std::vector<std::string>& hosts) {
    std::string names = "DNS:localhost,IP:127.0.0.1";
    for (const std::string& host : hosts)
        names += ",DNS:" + host;
    return names;
}

// A configuration file keeps the extensions exact: no defaults from the system's openssl.cnf.
std::string WriteConfig(const std::string& folder, const std::vector<std::string>& hosts) {
    std::string path = folder + "/openssl.cnf";
    // An empty [dn] section is enough because every request passes -subj; the ca and server
    // sections are chosen with -extensions.
    WriteFile(path,
              "[req]\n"
              "distinguished_name = dn\n"
              "[dn]\n"
              "[ca]\n"
              "basicConstraints = critical,CA:TRUE\n"
              "keyUsage = critical,keyCertSign,cRLSign\n"
              "subjectKeyIdentifier = hash\n"
              "[server]\n"
              "basicConstraints = critical,CA:FALSE\n"
              "keyUsage = critical,digitalSignature\n"
              "extendedKeyUsage = serverAuth\n"
              "subjectKeyIdentifier = hash\n"
              "authorityKeyIdentifier = keyid\n"
              "subjectAltName = " +
                  SubjectAltNames(hosts) + "\n");
    return path;
}

// Distinct per folder, so two test CAs never share a subject name; short enough for a CN.
std::string CaName(const std::string& folder) {
    // A size_t in decimal, at most 20 digits on a 64-bit build, well inside the 64-character limit
    // of a CN.
    return std::to_string(std::hash<std::string>{}(folder));
}

}  // namespace

TestCertificates MakeTestCertificates(const std::string& folder,
                                      const std::vector<std::string>& hosts) {
    const std::string config = WriteConfig(folder, hosts);
    const std::string caKey = folder + "/ca.key";
    const std::string csr = folder + "/server.csr";
    TestCertificates out{folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
    // -nodes leaves the private keys unencrypted, so the later steps and the server need no
    // passphrase.
    const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt",
                                            "ec_paramgen_curve:prime256v1", "-nodes"};

    // Step one: req -x509 makes the self-signed CA certificate and its key in one call, valid for
    // two days.
    std::vector<std::string> ca = {"req", "-x509", "-config", config, "-extensions", "ca"};
    ca.insert(ca.end(), ecKey.begin(), ecKey.end());
    ca.insert(ca.end(), {"-keyout", caKey, "-out", out.caFile, "-days", "2", "-subj",
                         "/CN=Quendle Test CA " + CaName(folder)});
    RunOpenssl(ca);

    std::vector<std::string> request = {"req", "-new", "-config", config};
    request.insert(request.end(), ecKey.begin(), ecKey.end());
    // Step two: a new server key and a signing request with a fixed CN; the host names reach the
    // certificate only through subjectAltName in step three.
    request.insert(request.end(), {"-keyout", out.keyFile, "-out", csr, "-subj", "/CN=fixture"});
    RunOpenssl(request);

    // Step three: the CA signs the request, and -extfile with -extensions server puts the server
    // section's extensions into the certificate.
    RunOpenssl({"x509", "-req", "-in", csr, "-CA", out.caFile, "-CAkey", caKey, "-set_serial", "2",
                "-days", "2", "-extfile", config, "-extensions", "server", "-out", out.certFile});
    return out;
}

TestCertificates SharedTestCertificates(const std::string& kind,
                                        const std::vector<std::string>& hosts,
                                        const std::string& fallbackFolder) {
    namespace fs = std::filesystem;
    const char* cache = std::getenv("QUENDLE_TEST_CERTIFICATES");
    // An unset or empty variable means no cache: the chain is built afresh in fallbackFolder on
    // every call.
    if (cache == nullptr || cache[0] == '\0') {
        fs::create_directories(fallbackFolder);
        return MakeTestCertificates(fallbackFolder, hosts);
    }
    // Kind and each host are joined with newlines, so the same kind with other hosts hashes to
    // another folder, named like "server-<hash>".
    std::string key = kind;
    for (const std::string& host : hosts)
        key += "\n" + host;
    const fs::path folder =
        fs::path(cache) / (kind + "-" + std::to_string(std::hash<std::string>{}(key)));
    const TestCertificates made{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    // An existing folder is taken as complete, since it only appears through the rename below.
    if (fs::exists(folder))
        return made;
    // Made beside the final name and renamed, so a parallel test sees all of it or none.
    const fs::path building = folder.string() + ".building-" + std::to_string(getpid()) + "-" +
                              std::to_string(std::random_device{}());
    fs::create_directories(building);
    MakeTestCertificates(building, hosts);
    std::error_code error;
    // Renaming onto a folder that already holds files fails, so the first finished build is kept
    // and a later one removes its copy; both return the same paths.
    fs::rename(building, folder, error);
    if (error)
        fs::remove_all(building);  // another test got there first
    return made;
}

}  // namespace testsupport
