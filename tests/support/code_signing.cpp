/*
 * Builds test certificates, keys and signed program files by running the openssl command,
 * osslsigncode and scripts/sign-elf as child processes, turning a missing tool or a nonzero exit
 * into std::runtime_error. A TestCa keeps an openssl ca database (index.txt, serial, issued/,
 * ca.cnf) in its own folder. Issue and IssueIntermediate each make a key and request with
 * MakeRequest, then sign it through Sign against that database. An intermediate is a new TestCa in
 * a numbered subfolder, with its own database and counter.
 */
#include "support/code_signing.h"

#include <filesystem>
#include <stdexcept>

#include "platform/process.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace testsupport {

namespace {

// A program named without a slash is looked up on the PATH; one with a slash runs as given. The
// error carries both output streams, so a failing test shows the tool's own complaint.
void Run(const std::string& program, const std::vector<std::string>& arguments) {
    std::string path =
        program.find('/') == std::string::npos ? platform::FindOnPath(program) : program;
    if (path.empty())
        throw std::runtime_error(program + " is not installed");
    ProcessResult result = RunProcess(path, arguments);
    if (result.exitCode != 0)
        throw std::runtime_error(program + " failed: " + result.out + result.err);
}

std::vector<std::string> NewKeyArguments(KeyType keyType) {
    // Any key type other than kEcP256 falls through to RSA 2048.
    if (keyType == KeyType::kEcP256)
        return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"};
    return {"-newkey", "rsa:2048"};
}

std::string CaConfig(const std::string& folder) {
    // policy any with an optional commonName accepts any subject, and unique_subject = no lets the
    // same subject be issued repeatedly; default_days applies unless Sign passes dates.
    return "[ca]\ndefault_ca = test_ca\n[test_ca]\ndir = " + folder +
           "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir/issued\n"
           "certificate = $dir/ca.pem\nprivate_key = $dir/ca.key\nserial = $dir/serial\n"
           "default_md = sha256\npolicy = any\nunique_subject = no\ndefault_days = 365\n"
           "[any]\ncommonName = optional\n";
}

}  // namespace

// Sets up an empty database and the paths of ca.pem and ca.key without making them: the public
// constructor or IssueIntermediate must fill them before anything is signed.
TestCa::TestCa(const std::string& folder) : folder_(folder) {
    std::filesystem::create_directories(folder + "/issued");
    WriteFile(folder + "/index.txt", "");
    WriteFile(folder + "/serial", "1000\n");
    WriteFile(folder + "/ca.cnf", CaConfig(folder));
    key_ = {folder + "/ca.pem", folder + "/ca.key"};
}

TestCa::TestCa(const std::string& folder, const std::string& commonName) : TestCa(folder) {
    // A root lasting 3650 days, with a critical CA:TRUE so openssl ca may sign with it.
    RunOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", key_.key, "-out", key_.certificate, "-subj", "/CN=" + commonName,
                "-days", "3650", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                "keyUsage=keyCertSign,cRLSign"});
}

std::string TestCa::MakeRequest(const std::string& subject, KeyType keyType,
                                const SigningKey& key) {
    std::string request = key.key + ".csr";
    std::vector<std::string> arguments = {"req",  "-new",  "-nodes", "-keyout", key.key,
                                          "-out", request, "-subj",  subject};
    std::vector<std::string> newKey = NewKeyArguments(keyType);
    // Inserting at index 2 puts the key options right after "req -new", e.g. "req -new -newkey
    // rsa:2048 -nodes -keyout …".
    arguments.insert(arguments.begin() + 2, newKey.begin(), newKey.end());
    RunOpenssl(arguments);
    return request;
}

void TestCa::Sign(const std::string& request, const std::string& extensions, Validity validity,
                  const std::string& digest, const std::string& out) {
    std::string extensionFile = request + ".ext";
    WriteFile(extensionFile, extensions);
    // -batch skips openssl's prompts, and -preserveDN keeps the request's name order rather than
    // the policy's.
    std::vector<std::string> arguments = {
        "ca", "-batch", "-config", folder_ + "/ca.cnf", "-in",     request,    "-out",
        out,  "-md",    digest,    "-preserveDN",       "-notext", "-extfile", extensionFile};
    if (validity == Validity::kExpired) {
        // Fixed 2020 dates replace default_days, so the certificate has already expired.
        arguments.insert(arguments.end(),
                         {"-startdate", "20200101000000Z", "-enddate", "20201231000000Z"});
    }
    RunOpenssl(arguments);
}

SigningKey TestCa::Issue(const std::string& subject, KeyType keyType, Validity validity,
                         const std::string& usage, const std::string& digest) {
    // The counter is pre-incremented, so the first key is key1; IssueIntermediate shares it,
    // keeping every number a CA hands out distinct.
    std::string base = folder_ + "/issued/key" + std::to_string(++issued_);
    SigningKey key{base + ".pem", base + ".key"};
    std::string request = MakeRequest(subject, keyType, key);
    std::string extensions = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n";
    if (!usage.empty())
        extensions += "extendedKeyUsage=" + usage + "\n";
    Sign(request, extensions, validity, digest, key.certificate);
    return key;
}

TestCa TestCa::IssueIntermediate(const std::string& commonName, const std::string& usage,
                                 const std::string& digest) {
    // MakeRequest writes the intermediate's key to its ca.key and Sign writes its ca.pem, so the
    // returned CA can sign at once; it is always EC P-256 and currently valid.
    TestCa intermediate(folder_ + "/" + std::to_string(++issued_));
    std::string request = MakeRequest("/CN=" + commonName, KeyType::kEcP256, intermediate.key_);
    std::string extensions = "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSign\n";
    if (!usage.empty())
        extensions += "extendedKeyUsage=" + usage + "\n";
    Sign(request, extensions, Validity::kCurrent, digest, intermediate.key_.certificate);
    return intermediate;
}

SigningKey SelfSigned(const std::string& folder, const std::string& subject,
                      const std::vector<std::string>& extensions, const std::string& config) {
    // One counter for every call in the process, so certificates made in the same folder never
    // overwrite each other.
    static int made = 0;
    std::string base = folder + "/self" + std::to_string(++made);
    SigningKey key{base + ".pem", base + ".key"};
    std::vector<std::string> arguments = {"req",
                                          "-x509",
                                          "-newkey",
                                          "ec",
                                          "-pkeyopt",
                                          "ec_paramgen_curve:P-256",
                                          "-nodes",
                                          "-keyout",
                                          key.key,
                                          "-out",
                                          key.certificate,
                                          "-days",
                                          "30",
                                          "-utf8",
                                          "-subj",
                                          subject.empty() ? "/" : subject};
    if (!config.empty())
        arguments.insert(arguments.end(), {"-config", config});
    for (const std::string& extension : extensions)
        arguments.insert(arguments.end(), {"-addext", extension});
    RunOpenssl(arguments);
    return key;
}

void SignPe(const SigningKey& signer, const std::string& in, const std::string& out,
            const std::string& digest, bool nest) {
    std::vector<std::string> arguments = {
        "sign", "-certs", signer.certificate, "-key", signer.key, "-h", digest, "-in", in,
        "-out", out};
    if (nest)
        arguments.push_back("-nest");
    // Removing out first means no earlier file is left there when signing fails.
    std::filesystem::remove(out);
    Run("osslsigncode", arguments);
}

void SignElf(const std::vector<SigningKey>& signers, const std::string& file,
             const std::vector<std::string>& options) {
    std::vector<std::string> arguments = options;
    for (const SigningKey& signer : signers)
        arguments.insert(arguments.end(), {signer.certificate, signer.key});
    arguments.push_back(file);
    // The script path contains a slash, so Run skips the PATH lookup; options come first, then
    // each signer's certificate and key, then the file.
    Run(std::string(QUENDLE_SOURCE_DIR) + "/scripts/sign-elf", arguments);
}

}  // namespace testsupport
