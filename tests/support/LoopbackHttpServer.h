#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {

// A small HTTP/1.1 server on 127.0.0.1 for tests: every request is answered
// by the handler on the server's own thread, one connection at a time per
// worker, "Connection: close" after each reply.
class LoopbackHttpServer {
public:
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
        std::chrono::milliseconds delay{0};   // wait before answering
        bool hangUp = false;                  // close without any reply
        bool stall = false;                   // accept, then never answer (until stop)
        bool omitContentLength = false;
    };
    using Handler = std::function<Response(const Request &)>;

    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    int port() const { return m_port; }
    std::string url(const std::string &path = "/") const; // http://127.0.0.1:port/path
    std::vector<Request> requests() const;                // every request so far
    size_t requestCount() const;
    void stop();

private:
    void acceptLoop();
    void serve(int fd);

    Handler m_handler;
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
