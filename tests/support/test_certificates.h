#pragma once
// Test TLS material made with the openssl command line at run time (EC P-256, valid two days).
#include <string>
#include <vector>

namespace testsupport {

struct TestCertificates {
    std::string caFile;    // PEM of the CA that signed the server certificate
    std::string certFile;  // PEM server certificate
    std::string keyFile;   // PEM private key of the server certificate
};

// Makes a fresh CA in `folder` and a server certificate for `hosts` (DNS names; wildcards such as
// "*.quendle.test" allowed) plus localhost and 127.0.0.1. Throws std::runtime_error on failure.
// Runs the openssl command; throws std::runtime_error with its error output when it fails.
void RunOpenssl(const std::vector<std::string>& arguments);

TestCertificates MakeTestCertificates(const std::string& folder,
                                      const std::vector<std::string>& hosts);

// The certificates of MakeTestCertificates for `hosts`, made once per test run: in the folder
// named by $QUENDLE_TEST_CERTIFICATES (emptied by the test run's setup), one CA per `kind` and
// set of hosts. Without that variable they are made afresh in `fallbackFolder`.
TestCertificates SharedTestCertificates(const std::string& kind,
                                        const std::vector<std::string>& hosts,
                                        const std::string& fallbackFolder);

}  // namespace testsupport
