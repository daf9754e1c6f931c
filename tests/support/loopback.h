#pragma once

namespace testsupport {

// A loopback port that nothing listens on right now (the system picked it and it was let go).
int FreeLoopbackPort();

}  // namespace testsupport
