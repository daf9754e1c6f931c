#pragma once
// The telemetry client: a process-wide singleton that turns each step of a run into one JSON
// record and has its worker thread post the records in order, never delaying the caller.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/http.h"
#include "platform/event.h"

struct ActionLogItem {
    // Limits of the record, terminator included; larger records are refused.
    static constexpr size_t kJsonTextCapacity = 81920;
    static constexpr size_t kActionCodeCapacity = 260;

    int testMode = 0;
    std::string jsonText;
    std::string actionCode;
    std::function<HttpResult(int, const std::string&, std::string&)> post;
};

class CQuillet {
public:
    int initialized = 0;
    int testMode = 0;
    std::string topic;
    std::string mode;
    std::string mid;
    std::string serviceCode;
    std::string productCode;
    std::string sequenceKey;
    std::string productVersion;
    std::deque<std::unique_ptr<ActionLogItem>> queue;
    std::thread workerThread;
    platform::Event wakeEvent{false};
    std::atomic<bool> stopRequested{false};
    std::mutex queueMutex;

    // Starts the worker thread.
    CQuillet();
    ~CQuillet();
    CQuillet(const CQuillet&) = delete;
    CQuillet& operator=(const CQuillet&) = delete;

    static std::shared_ptr<CQuillet> GetInstance();

    // `mode` is accepted and not used: records always carry "production".
    // `productVersion` is the running program's, carried by every record.
    void Initialize(int testMode, const std::string& mode, const std::string& command,
                    const std::string& mid, const std::string& productVersion = "");
    // Builds and queues one record; returns at once.
    void SendAction(const std::string& actionCode, uint32_t actionResult,
                    const std::string& description);

    // The serialized record for one action, as SendAction queues it.
    std::string BuildRecord(const std::string& actionCode, uint32_t actionResult,
                            const std::string& description) const;

    size_t QueuedCount();
    // Waits until every queued record has been sent or dropped, the one being sent included;
    // false when some are left after the time.
    bool WaitUntilSent(std::chrono::milliseconds timeout);
    // Waits until the worker has ended; false when it is still running after the time.
    bool WaitForWorker(std::chrono::milliseconds timeout);
    // Asks the worker to end after the record it is sending.
    void RequestStop();
    // The end of a run: waits until the records still queued are sent, at most `gracePerRecord`
    // for each, stops the worker and waits at most 10 s more for it. Records still queued then
    // are not sent.
    void Shutdown(std::chrono::milliseconds gracePerRecord);

private:
    void WorkerThread();
    platform::Event workerEnded_{true};
    // Told after each record the worker is done with.
    std::condition_variable drained_;
};

// Makes a time-based UUID with this machine's network address as its node, as 32 upper-case
// hexadecimal digits; "" when no network address can be had.
std::string MakeSequenceKey();
