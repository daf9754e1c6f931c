/*
 * Keeps one observer per thread, so downloads on other threads never reach it.
 */
#include "net/download_progress.h"

#include <utility>

namespace net {

namespace {
thread_local DownloadObserver observer;
}  // namespace

void SetDownloadObserver(DownloadObserver next) {
    observer = std::move(next);
}

void NotifyDownloadProgress(uint64_t written, uint64_t expected) {
    if (observer)
        observer(written, expected);
}

}  // namespace net
