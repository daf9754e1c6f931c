// Download throughput of DownloadFile against the curl command line, over loopback from an
// nginx started here, HTTPS and HTTP, alternating; and DownloadFile's peak resident memory.
// DownloadFile writes its file through to the disk before it renames it into place, so curl's
// figure includes the same: its file and folder synced once it has written them.
//
//     download_bench [size in MiB, default 1024] [rounds, default 3] [progress]
//                    [--windows build-windows/bench/windows_bench_helper.exe]
//
// With "progress", each DownloadFile runs as a game start's download does, under its progress
// window (shown when DISPLAY names a screen and zenity is installed). With --windows, each round
// also runs the Windows program's DownloadFile under Wine against the same nginx.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/http.h"
#include "platform/deployment.h"
#include "spread.h"
#include "startflow/download_progress.h"
#include "support/loopback.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "windows_program.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::TempDir;

// The name on the test certificate; it is never looked up, since every route sends it to a
// loopback port.
const std::string kHost = "bench.quendle.test";

// Probes with a blocking connect whether something listens on the loopback port yet.
bool Accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Writes size bytes in 1 MiB blocks with the last one partial, e.g. 2.5 MiB as 1, 1 and 0.5 MiB;
// the block's content depends only on the offset, so every run serves the same bytes.
void WriteServedFile(const std::string& path, uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 131 + i / 4096);
    for (uint64_t left = size; left > 0;) {
        const auto n = static_cast<std::streamsize>(std::min<uint64_t>(left, block.size()));
        out.write(block.data(), n);
        left -= static_cast<uint64_t>(n);
    }
}

// Keeps the error log, pid file and all temporary folders under prefix, so nginx writes nothing
// outside the temporary folder; when this process runs as root, the workers run as root too. One
// server answers plain HTTP on httpPort and TLS on httpsPort from the same root, with sendfile on.
std::string NginxConfig(const std::string& prefix, const std::string& root,
                        const testsupport::TestCertificates& tls, int httpPort, int httpsPort) {
    return std::string(geteuid() == 0 ? "user root;\n" : "") +
           "worker_processes 1;\n"
           "error_log " +
           prefix +
           "/error.log;\n"
           "pid " +
           prefix +
           "/nginx.pid;\n"
           "events { worker_connections 64; }\n"
           "http {\n"
           "  access_log off;\n"
           "  sendfile on;\n"
           "  tcp_nopush on;\n"
           "  default_type application/octet-stream;\n"
           "  client_body_temp_path " +
           prefix +
           "/body;\n"
           "  proxy_temp_path " +
           prefix +
           "/proxy;\n"
           "  fastcgi_temp_path " +
           prefix +
           "/fastcgi;\n"
           "  uwsgi_temp_path " +
           prefix +
           "/uwsgi;\n"
           "  scgi_temp_path " +
           prefix +
           "/scgi;\n"
           "  server {\n"
           "    listen 127.0.0.1:" +
           std::to_string(httpPort) +
           ";\n"
           "    listen 127.0.0.1:" +
           std::to_string(httpsPort) +
           " ssl;\n"
           "    ssl_certificate " +
           tls.certFile +
           ";\n"
           "    ssl_certificate_key " +
           tls.keyFile +
           ";\n"
           "    ssl_protocols TLSv1.2 TLSv1.3;\n"
           "    root " +
           root +
           ";\n"
           "  }\n"
           "}\n";
}

struct Scheme {
    std::string name;  // "https" or "http"
    int connectHttps;  // where the HTTPS attempt goes (a closed port for the HTTP run)
    int connectHttp;
};

// Wall-clock and processor seconds of one download.
struct Timing {
    double wall;
    double cpu;
};

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Times `download`; processor time is taken from `who` (this process or its children).
template <typename Download>
Timing Measure(int who, Download&& download) {
    // Processor time is read before the clock starts and after it stops, so the interval holds the
    // whole download.
    const double cpu = CpuSeconds(who);
    const auto start = Clock::now();
    download();
    return {std::chrono::duration<double>(Clock::now() - start).count(), CpuSeconds(who) - cpu};
}

// Throws when the length differs; a missing file makes file_size throw as well.
void CheckSize(const std::string& local, uint64_t size, const std::string& who) {
    if (std::filesystem::file_size(local) != size)
        throw std::runtime_error(who + " wrote a file of the wrong size");
}

// Both are set in main before Run and read by the timing functions.
bool withProgress = false;
std::optional<bench::WindowsProgram> windowsProgram;

// Both clients start without a local file, so deleting the old copy is not part of the figure.
Timing TimeDownloadFile(const std::string& local, uint64_t size) {
    std::filesystem::remove(local);
    HttpResult result = 0;
    Timing t = Measure(RUSAGE_SELF, [&] {
        // The progress window is made and destroyed inside the timed lambda, so its cost is part
        // of DownloadFile's figure.
        std::optional<DownloadProgressScope> progress;
        if (withProgress) {
            progress.emplace();
            DescribeDownload(ProgramDownloadText());
        }
        // The host and file name are passed separately; a result of 0 is taken as success below.
        result = DownloadFile(0, kHost + "/", "big.bin", local, 0);
    });
    if (result != 0)
        throw std::runtime_error("DownloadFile failed: " + std::to_string(result));
    CheckSize(local, size, "DownloadFile");
    return t;
}

Timing TimeCurl(const Scheme& scheme, const std::string& caFile, const std::string& local,
                uint64_t size) {
    const bool https = scheme.name == "https";
    const std::string route = kHost + (https ? ":443:127.0.0.1:" : ":80:127.0.0.1:") +
                              std::to_string(https ? scheme.connectHttps : scheme.connectHttp);
    std::filesystem::remove(local);
    testsupport::ProcessOptions options;
    options.timeout = std::chrono::minutes(10);
    testsupport::ProcessResult r;
    Timing t = Measure(RUSAGE_CHILDREN, [&] {
        // --tlsv1.2 with --tls-max 1.2 holds curl to TLS 1.2 exactly.
        r = testsupport::RunProcess(
            "/usr/bin/curl",
            {"-sS", "--tlsv1.2", "--tls-max", "1.2", "--cacert", caFile, "--connect-to", route,
             "-o", local, scheme.name + "://" + kHost + "/big.bin"},
            options);
        // Syncing only after a good download keeps a failed curl from hiding behind a sync; the
        // time and processor time of sync are counted with curl's, as RUSAGE_CHILDREN covers every
        // child waited for.
        if (r.exitCode == 0) {
            testsupport::RunProcess("/usr/bin/sync",
                                    {local, std::filesystem::path(local).parent_path()}, options);
        }
    });
    if (r.exitCode != 0)
        throw std::runtime_error("curl failed: " + r.err);
    CheckSize(local, size, "curl");
    return t;
}

// The Windows program's DownloadFile under Wine, timed inside its process.
bench::WindowsRun TimeWindowsDownloadFile(const platform::Deployment& deployment,
                                          const TempDir& dir, uint64_t size) {
    const std::string local = dir / "windows.bin";
    std::filesystem::remove(local);
    // The Windows program gets the same deployment as DownloadFile here, written to its own file,
    // and the local path in Windows form.
    const bench::WindowsRun run =
        windowsProgram->Run("download", deployment, dir / "windows-deployment.json",
                            {kHost + "/", "big.bin", bench::WindowsPath(local)});
    if (run.result != 0)
        throw std::runtime_error("the Windows DownloadFile failed: " + std::to_string(run.result));
    CheckSize(local, size, "the Windows DownloadFile");
    return run;
}

// Throughput of each round, median and range, in MiB/s.
std::string Throughput(uint64_t sizeMiB, const std::vector<double>& seconds) {
    // Example: 1024 MiB in 2.0 s gives 512.0 MiB/s; the median and range are of these per-round
    // rates.
    std::vector<double> rates;
    for (double s : seconds)
        rates.push_back(static_cast<double>(sizeMiB) / s);
    return bench::Spread(rates, "%.1f") + " MiB/s";
}

void Run(uint64_t sizeMiB, int rounds) {
    // Example: 1024 MiB gives 1073741824 bytes.
    const uint64_t size = sizeMiB << 20;
    TempDir dir;
    for (const char* sub : {"www", "tls", "nginx"})
        std::filesystem::create_directories(dir / sub);
    WriteServedFile(dir / "www/big.bin", size);
    testsupport::TestCertificates tls = testsupport::MakeTestCertificates(dir / "tls", {kHost});
    const int httpPort = testsupport::FreeLoopbackPort();
    const int httpsPort = testsupport::FreeLoopbackPort();
    // Nothing is started on closedPort, so a connect there is refused at once.
    const int closedPort = testsupport::FreeLoopbackPort();
    testsupport::WriteFile(dir / "nginx/nginx.conf",
                           NginxConfig(dir / "nginx", dir / "www", tls, httpPort, httpsPort));
    testsupport::BackgroundProcess nginx(
        "/usr/sbin/nginx",
        {"-p", dir / "nginx", "-c", dir / "nginx/nginx.conf", "-g", "daemon off;"});
    // Waits at most 200 × 20 ms, 4 s, for both ports; if nginx is still not up, the first download
    // fails and throws.
    for (int i = 0; i < 200 && !(Accepts(httpPort) && Accepts(httpsPort)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    std::printf("file %llu MiB, %d rounds per client and scheme\n",
                static_cast<unsigned long long>(sizeMiB), rounds);
    // The HTTP run lets the first (HTTPS) attempt fail at once, as a host without HTTPS would,
    // under a deployment that allows plain HTTP.
    const Scheme schemes[] = {{"https", httpsPort, httpPort}, {"http", closedPort, httpPort}};
    double windowsPeakMiB = 0;
    for (const Scheme& scheme : schemes) {
        platform::Deployment deployment;
        deployment.caFile = tls.caFile;
        deployment.connectTo = {kHost + ":443:127.0.0.1:" + std::to_string(scheme.connectHttps),
                                kHost + ":80:127.0.0.1:" + std::to_string(scheme.connectHttp)};
        deployment.plainHttpDownloads = scheme.name == "http";
        // Installed before the rounds of this scheme, so every DownloadFile of the scheme uses
        // these routes.
        platform::InstallDeployment(deployment);
        double ours = 0, theirs = 0;
        std::vector<double> ratios, oursSeconds, theirsSeconds, windowsSeconds, windowsRatios;
        for (int round = 0; round < rounds; ++round) {
            // Each round runs DownloadFile then curl, so a slow stretch of the machine touches
            // both clients.
            const Timing a = TimeDownloadFile(dir / "ours.bin", size);
            const Timing b = TimeCurl(scheme, tls.caFile, dir / "theirs.bin", size);
            std::printf(
                "  %-5s round %d: DownloadFile %.2f s (cpu %.2f s), curl %.2f s (cpu %.2f s)\n",
                scheme.name.c_str(), round + 1, a.wall, a.cpu, b.wall, b.cpu);
            ours += a.wall;
            theirs += b.wall;
            // Above 1 means DownloadFile took less wall time than curl in this round.
            ratios.push_back(b.wall / a.wall);
            oursSeconds.push_back(a.wall);
            theirsSeconds.push_back(b.wall);
            if (windowsProgram) {
                const bench::WindowsRun w = TimeWindowsDownloadFile(deployment, dir, size);
                std::printf(
                    "  %-5s round %d: Windows DownloadFile %.2f s (cpu %.2f s, peak working set "
                    "%.1f MiB; the whole Wine run %.2f s)\n",
                    scheme.name.c_str(), round + 1, w.elapsed, w.cpu, w.peakMiB, w.wineWall);
                windowsSeconds.push_back(w.elapsed);
                windowsRatios.push_back(b.wall / w.elapsed);
                windowsPeakMiB = std::max(windowsPeakMiB, w.peakMiB);
            }
        }
        // Total MiB over all rounds; dividing by the summed seconds gives an overall rate, e.g. 3
        // rounds of 1024 MiB in 6 s in all give 512 MiB/s.
        const double mib = static_cast<double>(sizeMiB) * rounds;
        // The median is the element at size/2 after sorting; with an even count, e.g. 4 rounds,
        // that is the upper middle one, at index 2.
        std::sort(ratios.begin(), ratios.end());
        std::printf(
            "%-5s DownloadFile %7.1f MiB/s   curl %7.1f MiB/s   ratio %.3f (median of rounds "
            "%.3f)\n",
            scheme.name.c_str(), mib / ours, mib / theirs, theirs / ours,
            ratios[ratios.size() / 2]);
        std::printf("%-5s rounds, median (range): DownloadFile %s, curl %s\n", scheme.name.c_str(),
                    Throughput(sizeMiB, oursSeconds).c_str(),
                    Throughput(sizeMiB, theirsSeconds).c_str());
        if (windowsProgram) {
            std::printf("%-5s Windows DownloadFile under Wine: %s, ratio to curl %s\n",
                        scheme.name.c_str(), Throughput(sizeMiB, windowsSeconds).c_str(),
                        bench::Spread(windowsRatios).c_str());
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in KiB; it is the peak of this whole process over its life, while curl
    // and nginx run as separate processes and are not in it.
    std::printf("peak resident memory of the process running DownloadFile: %.1f MiB\n",
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    if (windowsProgram)
        std::printf("peak working set of the Windows program under Wine: %.1f MiB\n",
                    windowsPeakMiB);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Runs before the positional arguments are read.
        if (std::string helper = bench::TakeWindowsOption(argc, argv); !helper.empty())
            windowsProgram.emplace(helper);
        withProgress = argc > 3 && std::string(argv[3]) == "progress";
        Run(argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024,
            argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
        return 0;
    } catch (const std::exception& e) {
        // Any failed download, wrong size or nginx that never came up ends here with exit status
        // 1.
        std::fprintf(stderr, "download_bench: %s\n", e.what());
        return 1;
    }
}
