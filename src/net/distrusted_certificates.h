#pragma once
// Certificates the machine's administrators distrusted (on Windows the machine's Disallowed
// store): no chain that holds one is trusted, for HTTPS as for code signatures, whichever
// anchors it leads to.
#include <openssl/x509.h>

namespace net {

enum class Distrust {
    kNone,        // no certificate of the chain is distrusted
    kDistrusted,  // one is
    kUnreadable,  // the machine's list could not be read, so no chain is cleared
};

// Looks up every certificate of `chain` in the machine's list, read once per process (reading
// the store takes longer than a telemetry post may wait).
Distrust ChainDistrust(STACK_OF(X509) * chain);

}  // namespace net
