#pragma once
#include <memory>

#include "telemetry/quillet.h"

// A client initialised as start-up does, with its key and version pinned for exact texts.
inline std::shared_ptr<CQuillet> PinnedClient(int testMode) {
    auto client = std::make_shared<CQuillet>();
    client->Initialize(testMode, "real", "mygame", "m01");
    client->sequenceKey = "0123456789ABCDEF0123456789ABCDEF";
    client->productVersion = "1.1.11.0";
    return client;
}
