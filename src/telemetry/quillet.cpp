#include "telemetry/quillet.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/text.h"
#include "platform/uuid.h"

namespace {

std::shared_ptr<CQuillet> instance;
std::mutex instanceMutex;

std::string FormatActionResult(uint32_t result) {
    if (result == 0)
        return "00000000";
    char text[16];
    std::snprintf(text, sizeof text, "%X", result);
    return text;
}

}  // namespace

std::string MakeSequenceKey() {
    // A UUID without a network node is unique to this machine only: the key stays empty.
    const platform::TimeBasedUuid uuid = platform::NewTimeBasedUuid();
    if (!uuid.hasNetworkNode)
        return "";
    std::string key;
    for (uint8_t byte : uuid.bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        key += digits;
    }
    return key;
}

CQuillet::CQuillet() {
    workerThread = std::thread(&CQuillet::WorkerThread, this);
}

CQuillet::~CQuillet() {
    // The worker uses this object until it ends; a post in progress is bounded by its time-outs.
    RequestStop();
    if (workerThread.joinable())
        workerThread.join();
}

std::shared_ptr<CQuillet> CQuillet::GetInstance() {
    // Tested once without the lock and once under it.
    if (!std::atomic_load(&instance)) {
        std::lock_guard lock(instanceMutex);
        if (!std::atomic_load(&instance))
            std::atomic_store(&instance, std::make_shared<CQuillet>());
    }
    return std::atomic_load(&instance);
}

void CQuillet::Initialize(int testModeValue, const std::string& /*mode*/,
                          const std::string& command, const std::string& midValue,
                          const std::string& productVersionValue) {
    testMode = testModeValue;
    topic = testMode == 1 ? "production-test-topic" : "launcher-user-topic";
    mode = "production";
    serviceCode = command;
    productCode = "quendlegamestarter";
    mid = midValue;
    sequenceKey = MakeSequenceKey();
    productVersion = productVersionValue;
    initialized = 1;
}

std::string CQuillet::BuildRecord(const std::string& actionCode, uint32_t actionResult,
                                  const std::string& description) const {
    nlohmann::json data;
    data["sequence_key"] = sequenceKey;
    data["action_code"] = actionCode;
    data["action_result"] = FormatActionResult(actionResult);
    if (!description.empty())
        data["description"] = description;
    data["add_params"]["version"] = productVersion;

    nlohmann::json record;
    record["data"] = std::move(data);
    record["mid"] = mid;
    record["mode"] = mode;
    record["product_code"] = productCode;
    record["service_code"] = serviceCode;
    record["topic"] = topic;
    // Invalid UTF-8 in a value is replaced rather than thrown on.
    std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A '%' appears only inside string values. Escaped, it reads the same to a JSON parser and
    // stays the same value at a collector that percent-decodes the text first.
    return platform::ReplaceAll(platform::RemoveAll(text, '\n'), "%", "\\u0025");
}

void CQuillet::SendAction(const std::string& actionCode, uint32_t actionResult,
                          const std::string& description) {
    if (initialized != 1)
        return;
    auto item = std::make_unique<ActionLogItem>();
    item->testMode = testMode;
    item->jsonText = BuildRecord(actionCode, actionResult, description);
    item->actionCode = actionCode;
    item->post = PostActionLog;
    // The record's fixed limits: a larger record is refused whole, never cut into broken JSON.
    if (item->jsonText.size() >= ActionLogItem::kJsonTextCapacity ||
        item->actionCode.size() >= ActionLogItem::kActionCodeCapacity) {
        return;
    }
    std::lock_guard lock(queueMutex);
    queue.push_back(std::move(item));
    wakeEvent.Set();
}

void CQuillet::WorkerThread() {
    // The posts go to one collector: they share a connection of this thread's own.
    net::KeptConnections connections;
    while (!stopRequested.load()) {
        wakeEvent.Wait();
        ActionLogItem* item;
        {
            std::lock_guard lock(queueMutex);
            if (queue.empty()) {
                wakeEvent.Reset();
                continue;
            }
            // Only this thread removes records, so the front stays valid outside the lock.
            item = queue.front().get();
        }
        std::string answer;
        item->post(item->testMode, item->jsonText, answer);
        {
            std::lock_guard lock(queueMutex);
            queue.pop_front();
            wakeEvent.Set();
        }
        drained_.notify_all();
    }
    workerEnded_.Set();
}

size_t CQuillet::QueuedCount() {
    std::lock_guard lock(queueMutex);
    return queue.size();
}

bool CQuillet::WaitForWorker(std::chrono::milliseconds timeout) {
    return workerEnded_.IsSet() || (timeout.count() > 0 && workerEnded_.WaitFor(timeout));
}

void CQuillet::RequestStop() {
    stopRequested.store(true);
    wakeEvent.Set();
}

bool CQuillet::WaitUntilSent(std::chrono::milliseconds timeout) {
    std::unique_lock lock(queueMutex);
    return drained_.wait_for(lock, timeout, [this] { return queue.empty(); });
}

void CQuillet::Shutdown(std::chrono::milliseconds gracePerRecord) {
    const auto queued = static_cast<std::chrono::milliseconds::rep>(QueuedCount());
    WaitUntilSent(gracePerRecord * queued);
    RequestStop();
    bool ended = WaitForWorker(std::chrono::milliseconds(0)) ||
                 WaitForWorker(std::chrono::milliseconds(10000));
    if (workerThread.joinable()) {
        // A worker still stuck in a post is left behind; records still queued are not sent.
        if (ended) {
            workerThread.join();
        } else {
            workerThread.detach();
        }
    }
}
