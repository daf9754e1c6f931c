/*
 * Drives a progress window for the downloads of one game start. DownloadProgressScope installs
 * OnBytesWritten as the net layer's download observer and removes it again. The callback opens the
 * window once more than kQuietTime has passed since its first call, then updates it at most every
 * kUpdateInterval. One static Progress holds the window, its line of text and the times for all of
 * these functions.
 */
#include "startflow/download_progress.h"

#include <chrono>

#include "net/download_progress.h"
#include "platform/progress_window.h"
#include "startflow/start_messages.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kQuietTime{1000};      // no window for downloads shorter than this
constexpr milliseconds kUpdateInterval{100};  // at most ten updates a second

struct Progress {
    bool watching = false;
    platform::ProgressWindow window;
    std::string text;
    bool textChanged = false;
    Clock::time_point started{};
    Clock::time_point lastUpdate{};
};

Progress& State() {
    static Progress progress;
    return progress;
}

int Percent(uint64_t written, uint64_t expected) {
    // Zero when the size is unknown (0); 512 of 2048 bytes gives 25.
    return expected == 0 ? 0 : static_cast<int>(written * 100 / expected);
}

void OnBytesWritten(uint64_t written, uint64_t expected) {
    Progress& p = State();
    const Clock::time_point now = Clock::now();
    if (p.started == Clock::time_point{})
        p.started = now;
    if (!p.window.IsOpen()) {
        if (now - p.started <= kQuietTime || !p.window.Open(kMessageCaption, p.text))
            return;
        // Open already showed the current text. A failed Open returns, and the next callback tries
        // again.
        p.textChanged = false;
    } else if (now - p.lastUpdate < kUpdateInterval) {
        return;
    }
    p.lastUpdate = now;
    p.window.Update(Percent(written, expected), p.textChanged ? p.text : "");
    p.textChanged = false;
}

}  // namespace

DownloadProgressScope::DownloadProgressScope() {
    State().watching = true;
    State().started = {};
    net::SetDownloadObserver(OnBytesWritten);
}

DownloadProgressScope::~DownloadProgressScope() {
    net::SetDownloadObserver({});
    CloseDownloadProgress();
    State().watching = false;
}

void DescribeDownload(const std::string& text) {
    Progress& p = State();
    if (!p.watching)
        return;
    p.text = text;
    p.textChanged = true;
}

void CloseDownloadProgress() {
    State().window.Close();
}

std::string InstallerDownloadText() {
    return "게임 설치 파일을 다운로드 받는 중입니다.";
}

std::string ProgramDownloadText() {
    return "게임 런처 파일을 다운로드 받는 중입니다.";
}

std::string GameFileDownloadText(size_t number, size_t count) {
    return "게임 파일을 다운로드 받는 중입니다. (" + std::to_string(number) + " / " +
           std::to_string(count) + ")";
}
