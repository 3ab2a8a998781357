#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {

// A small HTTP/1.1 server on 127.0.0.1 for tests: every request is answered
// by the handler on the server's own thread, one connection at a time per
// worker, "Connection: close" after each reply. It can also misbehave the
// way hostile servers do: answer slowly, send a body far larger than any
// client should hold (generated as it is sent, so the server itself stays
// small), send chunks without end, or speak TLS with a certificate the
// client does not trust.
class LoopbackHttpServer {
public:
    struct Options {
        std::string address = "127.0.0.1"; // any 127.0.0.x
        // TLS with this certificate and key (PEM files) when both are set.
        std::string tlsCertFile;
        std::string tlsKeyFile;
    };
    struct Request {
        std::string method;
        std::string target; // path and query as sent
        std::string path;
        std::string query;
        std::map<std::string, std::string> headers; // names in lower case
        std::string body;
    };
    struct Response {
        int status = 200;
        std::string reason; // empty: a standard reason phrase
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::chrono::milliseconds delay{0}; // wait before answering
        bool hangUp = false;                // close without any reply
        bool stall = false;                 // accept, then never answer (until stop)
        bool omitContentLength = false;
        // A body of this many filler bytes, made while it is sent (in place
        // of `body`); with omitContentLength it ends with the connection.
        std::uint64_t generatedBytes = 0;
        // "Transfer-Encoding: chunked" with chunks that never end (until the
        // client hangs up or the server stops).
        bool endlessChunks = false;
        // The body sent one byte at a time, this long apart.
        std::chrono::milliseconds trickle{0};
    };
    using Handler = std::function<Response(const Request &)>;

    explicit LoopbackHttpServer(Handler handler);
    LoopbackHttpServer(Handler handler, Options options);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    int port() const { return m_port; }
    // http://127.0.0.1:port/path (https and the server's own address when so set)
    std::string url(const std::string &path = "/") const;
    std::vector<Request> requests() const; // every request so far
    size_t requestCount() const;
    // Connections accepted so far, those that never made a request (a TLS
    // handshake the client gave up) included.
    size_t connectionCount() const;
    void stop();

private:
    void acceptLoop();
    void serve(int fd);

    Handler m_handler;
    Options m_options;
    void *m_tls = nullptr; // SSL_CTX
    std::atomic<size_t> m_connections{0};
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    std::vector<std::thread> m_workers;
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::vector<int> m_openFds;
};

} // namespace vesk::test
