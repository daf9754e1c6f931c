/*
 * Stands a delaying TCP proxy on loopback between a client and a target port. The constructor
 * listens on a port the kernel picks and starts a detached accepting thread; each accepted
 * connection gets a detached Relay thread that waits one round trip, connects to the target and
 * starts one Pump per direction. A Pump pairs a receiving thread, which stamps each chunk due half
 * a round trip later, with a delivering thread that sends it when due. The four threads of a
 * connection share its Link, so both sockets close once the last of them ends.
 */
#include "delay_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Turns off Nagle's algorithm so small writes leave at once and the only added delay is the one
// set here; the result of setsockopt is not checked.
void NoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Both sockets of one proxied connection, closed when the last of its threads is done.
struct Link {
    Link(int clientFd, int serverFd) : client(clientFd), server(serverFd) {}
    ~Link() {
        close(client);
        close(server);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    int client;
    int server;
};

// due is the receive time plus the one-way delay, so chunks leave in the order they came, each
// held the same time.
struct Chunk {
    Clock::time_point due;
    std::string bytes;  // empty: the sender has finished
};

// The chunks of one direction on their way.
struct Flight {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Chunk> chunks;

    void Push(Chunk chunk) {
        {
            std::lock_guard lock(mutex);
            chunks.push_back(std::move(chunk));
        }
        arrived.notify_one();
    }

    Chunk Pop() {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [this] { return !chunks.empty(); });
        Chunk chunk = std::move(chunks.front());
        chunks.pop_front();
        return chunk;
    }
};

// Any end of input, an orderly close (0) or an error (below 0), is queued as an empty chunk so the
// delivering side learns of it only after the same delay.
void Receive(int from, Flight& flight, std::chrono::milliseconds oneWay) {
    char buffer[65536];
    for (;;) {
        ssize_t n = recv(from, buffer, sizeof buffer, 0);
        if (n <= 0) {
            flight.Push({Clock::now() + oneWay, ""});
            return;
        }
        flight.Push({Clock::now() + oneWay, std::string(buffer, static_cast<size_t>(n))});
    }
}

// Example with a round trip of 150 ms: a request read at t leaves at t+75 ms and its answer, read
// at t', leaves at t'+75 ms, so one exchange costs the full 150 ms.
void Deliver(int to, Flight& flight) {
    for (;;) {
        Chunk chunk = flight.Pop();
        std::this_thread::sleep_until(chunk.due);
        if (chunk.bytes.empty()) {
            // A half-close passes the end on while the other direction keeps flowing.
            shutdown(to, SHUT_WR);
            return;
        }
        for (size_t sent = 0; sent < chunk.bytes.size();) {
            ssize_t n =
                send(to, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                // A failed send ends this direction, and shutting both ways also stops the
                // opposite direction's reads on this socket.
                shutdown(to, SHUT_RDWR);
                return;
            }
            sent += static_cast<size_t>(n);
        }
    }
}

// One direction: a thread that receives and one that delivers each chunk when it is due.
void Pump(std::shared_ptr<Link> link, int from, int to, std::chrono::milliseconds oneWay) {
    auto flight = std::make_shared<Flight>();
    // Each lambda holds the Link and the Flight, so neither is freed while a thread of this
    // connection still runs.
    std::thread([link, flight, to] { Deliver(to, *flight); }).detach();
    std::thread([link, flight, from, oneWay] { Receive(from, *flight, oneWay); }).detach();
}

void Relay(int client, int targetPort, std::chrono::milliseconds roundTrip) {
    // The handshake of a real link: nothing the client sent moves before one round trip.
    std::this_thread::sleep_for(roundTrip);
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target = Loopback(targetPort);
    // If the target cannot be reached the client is closed without a byte, so it sees the
    // connection drop.
    if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(client);
        if (server >= 0)
            close(server);
        return;
    }
    NoDelay(client);
    NoDelay(server);
    auto link = std::make_shared<Link>(client, server);
    // Integer halving: 50 ms gives 25 ms each way, 0 gives no delay.
    const std::chrono::milliseconds oneWay = roundTrip / 2;
    Pump(link, client, server, oneWay);
    Pump(link, server, client, oneWay);
}

void Accept(int listener, int targetPort, std::chrono::milliseconds roundTrip) {
    for (;;) {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;  // the proxy was stopped
        std::thread(Relay, client, targetPort, roundTrip).detach();
    }
}

}  // namespace

DelayProxy::DelayProxy(int targetPort, std::chrono::milliseconds roundTrip) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose a free port; getsockname then reads back which one.
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("delay proxy: cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    std::thread(Accept, listener_, targetPort, roundTrip).detach();
}

DelayProxy::~DelayProxy() {
    // Ends the accepting thread; connections still open end with their peers.
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
}

}  // namespace bench
