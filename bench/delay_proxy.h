#pragma once
// A TCP proxy on loopback that stands in for a slow link: every chunk is held half the round
// trip in each direction, and a new connection first waits one round trip (the TCP handshake a
// real link would cost) before its first bytes go on.
#include <chrono>

namespace bench {

class DelayProxy {
public:
    // Forwards connections on its own loopback port to 127.0.0.1:targetPort.
    DelayProxy(int targetPort, std::chrono::milliseconds roundTrip);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
};

}  // namespace bench
