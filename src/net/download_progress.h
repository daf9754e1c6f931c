#pragma once
// Lets a caller watch downloads as their bytes are written, for a progress display. The
// observer runs on the downloading thread, inside the transfer: it must return quickly.
#include <cstdint>
#include <functional>

namespace net {

// `written` bytes of the file are on disk out of `expected`.
using DownloadObserver = std::function<void(uint64_t written, uint64_t expected)>;

// Replaces the observer of every later download on this thread; an empty one stops watching.
void SetDownloadObserver(DownloadObserver observer);

// Tells the observer, if any, how far the current download is.
void NotifyDownloadProgress(uint64_t written, uint64_t expected);

}  // namespace net
