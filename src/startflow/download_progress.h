#pragma once
// The progress window of one game start's downloads. It appears once downloading has lasted
// more than a second, so a fast CDN never flashes a window, and it is closed before any message
// box and before the installer or the game is started. Without a display nothing is shown.
#include <string>

// Watches the downloads of one game start while it lives.
class DownloadProgressScope {
public:
    DownloadProgressScope();
    ~DownloadProgressScope();
    DownloadProgressScope(const DownloadProgressScope&) = delete;
    DownloadProgressScope& operator=(const DownloadProgressScope&) = delete;
};

// What the next downloads fetch, as the window's line of text.
void DescribeDownload(const std::string& text);

// Closes the window if it is open; a later download may open it again.
void CloseDownloadProgress();

// The lines of text, by what is fetched.
std::string InstallerDownloadText();
std::string ProgramDownloadText();
std::string GameFileDownloadText(size_t number, size_t count);
