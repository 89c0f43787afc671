#include "gate.h"

#include <errno.h>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
// Winsock: its own poll, close and error numbers, no signals to hold off.
const int MSG_NOSIGNAL = 0;
const int SHUT_WR = SD_SEND;
const int SHUT_RDWR = SD_BOTH;

int _socketErrno() {
    switch (WSAGetLastError()) {
        case WSAEWOULDBLOCK:
            return EAGAIN;
        case WSAEINTR:
            return EINTR;
        default:
            return ECONNRESET;
    }
}
int poll(pollfd* sockets, unsigned long count, int ms) {
    const int n = WSAPoll(sockets, count, ms);
    if (n < 0) errno = _socketErrno();
    return n;
}
ssize_t _recv(socket_t socket, char* buffer, size_t size, int flags) {
    const int n = ::recv(socket, buffer, (int)size, flags);
    if (n < 0) errno = _socketErrno();
    return n;
}
ssize_t _send(socket_t socket, const char* buffer, size_t size, int flags) {
    const int n = ::send(socket, buffer, (int)size, flags);
    if (n < 0) errno = _socketErrno();
    return n;
}
void _close(socket_t socket) {
    closesocket(socket);
}
#else
ssize_t _recv(socket_t socket, char* buffer, size_t size, int flags) {
    return ::recv(socket, buffer, size, flags);
}
ssize_t _send(socket_t socket, const char* buffer, size_t size, int flags) {
    return ::send(socket, buffer, size, flags);
}
void _close(socket_t socket) {
    close(socket);
}
#endif

thread_local bool closeAfter = false;
const size_t LINGER_BYTES = 1 << 20;
const int LINGER_MS = 200;

// The accept loop hands each connection straight to the gate.
class AtOnce : public httplib::TaskQueue {
  public:
    explicit AtOnce(std::function<void()> shut) : shut_(std::move(shut)) {}
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { shut_(); }

  private:
    std::function<void()> shut_;
};

bool _wait(socket_t socket, short events, time_t seconds, time_t microseconds) {
    pollfd one = {socket, events, 0};
    const int ms = (int)(seconds * 1000 + microseconds / 1000);
    int n;
    do n = poll(&one, 1, ms);
    while (n < 0 && errno == EINTR);
    return n > 0 && (one.revents & (events | POLLHUP | POLLERR));
}

// A connection as the library's request reader wants it.
class Connection : public httplib::Stream {
  public:
    Connection(socket_t socket, time_t readSeconds, time_t readMicro, time_t writeSeconds,
               time_t writeMicro)
        : socket_(socket),
          readSeconds_(readSeconds),
          readMicro_(readMicro),
          writeSeconds_(writeSeconds),
          writeMicro_(writeMicro) {}
    bool is_readable() const override { return _wait(socket_, POLLIN, readSeconds_, readMicro_); }
    bool is_writable() const override {
        return _wait(socket_, POLLOUT, writeSeconds_, writeMicro_);
    }
    ssize_t read(char* ptr, size_t size) override {
        if (!is_readable()) return -1;
        ssize_t n;
        do n = _recv(socket_, ptr, size, 0);
        while (n < 0 && errno == EINTR);
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n;
        do n = _send(socket_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        _address(getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        _address(getsockname, ip, port);
    }
    socket_t socket() const override { return socket_; }

  private:
#ifdef _WIN32
    using Getter = int(WSAAPI*)(SOCKET, sockaddr*, int*);
#else
    using Getter = int (*)(int, sockaddr*, socklen_t*);
#endif
    void _address(Getter get, std::string& ip, int& port) const {
        sockaddr_in address = {};
        socklen_t length = sizeof(address);
        char text[INET_ADDRSTRLEN] = "";
        if (get(socket_, (sockaddr*)&address, &length) == 0 && address.sin_family == AF_INET)
            inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
        ip = text;
        port = ntohs(address.sin_port);
    }
    socket_t socket_;
    time_t readSeconds_, readMicro_, writeSeconds_, writeMicro_;
};

// A short answer written by the gate itself, then the connection closed.
void _refuse(socket_t socket, const char* status) {
    const std::string text =
        std::string("HTTP/1.1 ") + status + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
#ifdef _WIN32
    u_long nonBlocking = 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
    (void)!_send(socket, text.data(), text.size(), 0);
#else
    (void)!send(socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
#endif
    shutdown(socket, SHUT_RDWR);
    _close(socket);
}

// True when the whole head has come; `target` gets its request line's
// target (empty when the line has none).
bool _head(const char* bytes, size_t size, std::string* target) {
    const std::string text(bytes, size);
    if (text.find("\r\n\r\n") == std::string::npos && text.find("\n\n") == std::string::npos)
        return false;
    const size_t line = text.find_first_of("\r\n");
    const size_t first = text.find(' ');
    const size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
    if (first < line && second < line) *target = text.substr(first + 1, second - first - 1);
    return true;
}

}  // namespace

#ifdef _WIN32
struct GatedServer::Gate {
    GatedServer& server;
    std::function<bool(const std::string&)> admits;
    httplib::ThreadPool admitted{ADMITTED_THREADS};
    httplib::ThreadPool others{OTHER_THREADS};
    // No eventfd on Windows: a datagram to a loopback socket of the gate's
    // own wakes the watcher.
    SOCKET wake = INVALID_SOCKET;
    sockaddr_in wakeAddress = {};
    std::mutex mutex;
    std::deque<socket_t> arriving;  // handed over by the accept loop
    bool stopping = false;
    std::thread watcher;
    bool shut = false;

    Gate(GatedServer& server, std::function<bool(const std::string&)> admits)
        : server(server), admits(std::move(admits)) {
        wake = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        wakeAddress.sin_family = AF_INET;
        wakeAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof(wakeAddress);
        ::bind(wake, (sockaddr*)&wakeAddress, sizeof(wakeAddress));
        getsockname(wake, (sockaddr*)&wakeAddress, &length);
        u_long nonBlocking = 1;
        ioctlsocket(wake, FIONBIO, &nonBlocking);
        watcher = std::thread([this] { watch(); });
    }
    ~Gate() {
        shutdown();
        closesocket(wake);
    }
    void poke() {
        const char one = 1;
        sendto(wake, &one, 1, 0, (const sockaddr*)&wakeAddress, sizeof(wakeAddress));
    }
    void add(socket_t socket) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) return _close(socket);
            arriving.push_back(socket);
        }
        poke();
    }
    void shutdown() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (shut) return;
            shut = stopping = true;
        }
        poke();
        watcher.join();
        admitted.shutdown();
        others.shutdown();
    }

    // As on Linux, with WSAPoll, which tells a level and not an edge: a head
    // that stopped growing is looked at again only after a short pause, so
    // that a client that dribbles does not keep the watcher spinning.
    void watch() {
        struct Waiting {
            Clock::time_point deadline;
            size_t seen = 0;  // bytes of the head peeked so far
        };
        std::map<socket_t, Waiting> waiting;
        std::deque<std::pair<socket_t, Clock::time_point>> order;
        std::string bytes(HEAD_BYTES, '\0');
        bool idle = false;
        auto waits = [&](const std::pair<socket_t, Clock::time_point>& one) {
            auto it = waiting.find(one.first);
            return it != waiting.end() && it->second.deadline == one.second;
        };
        for (;;) {
            int timeout = -1;
            if (!order.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      order.front().second - Clock::now())
                                      .count() +
                                  1;
                timeout = left < 0 ? 0 : (int)left;
            }
            if (idle && (timeout < 0 || timeout > 10)) timeout = 10;
            std::vector<pollfd> watched;
            watched.push_back({wake, POLLRDNORM, 0});
            if (!idle)
                for (auto& one : waiting) watched.push_back({one.first, POLLRDNORM, 0});
            const int n = WSAPoll(watched.data(), (ULONG)watched.size(), timeout);
            std::vector<socket_t> look;
            if (idle) {
                for (auto& one : waiting) look.push_back(one.first);
            } else {
                for (size_t i = 1; n > 0 && i < watched.size(); i++)
                    if (watched[i].revents) look.push_back(watched[i].fd);
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping) break;
                char drained[64];
                while (recv(wake, drained, sizeof(drained), 0) > 0) {
                }
                for (socket_t socket : arriving) {
                    const Clock::time_point deadline =
                        Clock::now() + std::chrono::seconds(HEAD_SECONDS);
                    waiting[socket] = {deadline, 0};
                    order.push_back({socket, deadline});
                    look.push_back(socket);
                }
                arriving.clear();
            }
            idle = false;
            for (socket_t socket : look) {
                auto it = waiting.find(socket);
                if (it == waiting.end()) continue;
                u_long ready = 0;
                if (ioctlsocket(socket, FIONREAD, &ready) == 0 && ready == it->second.seen &&
                    ready != 0) {
                    idle = true;
                    continue;
                }
                const int got = recv(socket, &bytes[0], (int)bytes.size(), MSG_PEEK);
                if (got <= 0) {
                    waiting.erase(it);
                    _close(socket);
                    continue;
                }
                it->second.seen = (size_t)got;
                std::string target;
                if (_head(bytes.data(), (size_t)got, &target)) {
                    waiting.erase(it);
                    const bool in = !target.empty() && admits(target);
                    (in ? admitted : others).enqueue([this, socket, in] {
                        server.serve(socket, in);
                    });
                } else if ((size_t)got >= HEAD_BYTES) {
                    waiting.erase(it);
                    _refuse(socket, "431 Request Header Fields Too Large");
                } else {
                    idle = true;
                }
            }
            const Clock::time_point now = Clock::now();
            while (!order.empty() && (!waits(order.front()) || order.front().second <= now)) {
                const auto one = order.front();
                order.pop_front();
                if (!waits(one)) continue;
                waiting.erase(one.first);
                _refuse(one.first, "408 Request Timeout");
            }
            while (waiting.size() > WAITING_MAX) {
                const auto one = order.front();
                order.pop_front();
                if (!waits(one)) continue;
                waiting.erase(one.first);
                _refuse(one.first, "503 Service Unavailable");
            }
        }
        for (auto& one : waiting) _close(one.first);
        std::lock_guard<std::mutex> lock(mutex);
        for (socket_t socket : arriving) _close(socket);
        arriving.clear();
    }
};
#else
struct GatedServer::Gate {
    GatedServer& server;
    std::function<bool(const std::string&)> admits;
    httplib::ThreadPool admitted{ADMITTED_THREADS};
    httplib::ThreadPool others{OTHER_THREADS};
    int poller = -1, wake = -1;
    std::mutex mutex;
    std::deque<int> arriving;  // handed over by the accept loop
    bool stopping = false;
    std::thread watcher;
    bool shut = false;

    Gate(GatedServer& server, std::function<bool(const std::string&)> admits)
        : server(server), admits(std::move(admits)) {
        poller = epoll_create1(EPOLL_CLOEXEC);
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event event = {};
        event.events = EPOLLIN;
        event.data.fd = wake;
        epoll_ctl(poller, EPOLL_CTL_ADD, wake, &event);
        watcher = std::thread([this] { watch(); });
    }
    ~Gate() {
        shutdown();
        close(poller);
        close(wake);
    }
    void poke() {
        const uint64_t one = 1;
        (void)!::write(wake, &one, sizeof(one));
    }
    void add(int socket) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) return (void)close(socket);
            arriving.push_back(socket);
        }
        poke();
    }
    void shutdown() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (shut) return;
            shut = stopping = true;
        }
        poke();
        watcher.join();
        admitted.shutdown();
        others.shutdown();
    }

    void watch() {
        // Each head still coming, with its deadline; `order` is oldest first
        // and may name sockets gone since (told by their deadline).
        std::map<int, Clock::time_point> waiting;
        std::deque<std::pair<int, Clock::time_point>> order;
        std::string bytes(HEAD_BYTES, '\0');
        auto forget = [&](int socket) {
            epoll_ctl(poller, EPOLL_CTL_DEL, socket, nullptr);
            waiting.erase(socket);
        };
        auto waits = [&](const std::pair<int, Clock::time_point>& one) {
            auto it = waiting.find(one.first);
            return it != waiting.end() && it->second == one.second;
        };
        for (;;) {
            int timeout = -1;
            if (!order.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      order.front().second - Clock::now())
                                      .count() +
                                  1;
                timeout = left < 0 ? 0 : (int)left;
            }
            epoll_event events[64];
            const int n = epoll_wait(poller, events, 64, timeout);
            std::vector<int> look;
            for (int i = 0; i < n; i++)
                if (events[i].data.fd != wake) look.push_back(events[i].data.fd);
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping) break;
                uint64_t drained;
                (void)!::read(wake, &drained, sizeof(drained));
                for (int socket : arriving) {
                    epoll_event event = {};
                    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
                    event.data.fd = socket;
                    if (epoll_ctl(poller, EPOLL_CTL_ADD, socket, &event) != 0) {
                        close(socket);
                        continue;
                    }
                    const Clock::time_point deadline =
                        Clock::now() + std::chrono::seconds(HEAD_SECONDS);
                    waiting[socket] = deadline;
                    order.push_back({socket, deadline});
                    // What came before the socket was watched raised no edge.
                    look.push_back(socket);
                }
                arriving.clear();
            }
            for (int socket : look) {
                if (!waiting.count(socket)) continue;
                ssize_t got;
                do got = recv(socket, &bytes[0], bytes.size(), MSG_PEEK | MSG_DONTWAIT);
                while (got < 0 && errno == EINTR);
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
                if (got <= 0) {
                    forget(socket);
                    close(socket);
                    continue;
                }
                std::string target;
                if (_head(bytes.data(), (size_t)got, &target)) {
                    forget(socket);
                    const bool in = !target.empty() && admits(target);
                    (in ? admitted : others).enqueue([this, socket, in] {
                        server.serve(socket, in);
                    });
                } else if ((size_t)got >= HEAD_BYTES) {
                    forget(socket);
                    _refuse(socket, "431 Request Header Fields Too Large");
                }
            }
            const Clock::time_point now = Clock::now();
            while (!order.empty() && (!waits(order.front()) || order.front().second <= now)) {
                const auto one = order.front();
                order.pop_front();
                if (!waits(one)) continue;
                forget(one.first);
                _refuse(one.first, "408 Request Timeout");
            }
            while (waiting.size() > WAITING_MAX) {
                const auto one = order.front();
                order.pop_front();
                if (!waits(one)) continue;
                forget(one.first);
                _refuse(one.first, "503 Service Unavailable");
            }
        }
        for (auto& one : waiting) close(one.first);
        std::lock_guard<std::mutex> lock(mutex);
        for (int socket : arriving) close(socket);
        arriving.clear();
    }
};

#endif

// The gate's threads start with the listening, on its thread, so that they
// have its signal mask.
GatedServer::GatedServer(std::function<bool(const std::string&)> admits) {
    new_task_queue = [this, admits] {
        gate_.reset(new Gate(*this, admits));
        return new AtOnce([this] { gate_->shutdown(); });
    };
}

GatedServer::~GatedServer() {
    if (gate_) gate_->shutdown();
}

void GatedServer::closeAfterResponse() {
    closeAfter = true;
}
bool GatedServer::closesAfterResponse() {
    return closeAfter;
}

bool GatedServer::process_and_close_socket(socket_t socket) {
    gate_->add(socket);
    return true;
}

// As the library serves a connection, but one without the token gets one
// request and no more.
void GatedServer::serve(socket_t socket, bool admitted) {
    Connection connection(socket, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                          write_timeout_usec_);
    size_t left = admitted ? keep_alive_max_count_ : 1;
    bool first = true;
    while (left > 0 && is_running() &&
           (first || _wait(socket, POLLIN, keep_alive_timeout_sec_, 0))) {
        first = false;
        bool closed = false;
        closeAfter = false;
        if (!process_request(connection, left == 1, closed, nullptr) || closed || closeAfter) break;
        left--;
    }
    // A body left unread would turn the close into a reset, and the client
    // could lose the answer: the rest is read for a moment, up to a bound.
    if (closeAfter) {
        ::shutdown(socket, SHUT_WR);
        char sink[16384];
        for (size_t drained = 0;
             drained < LINGER_BYTES && _wait(socket, POLLIN, 0, LINGER_MS * 1000);) {
            const ssize_t n = _recv(socket, sink, sizeof(sink), 0);
            if (n <= 0) break;
            drained += (size_t)n;
        }
    }
    ::shutdown(socket, SHUT_RDWR);
    _close(socket);
}
