#pragma once

// The servers a fetcher meets at its worst, all on loopback and shared by
// the tests of every fetcher. The first segment of a request's path picks
// the behaviour, the rest of the path is free (so a tile template such as
// "/huge/{z}/{x}/{y}.png" works):
//   /slow-headers/…      accepts, then never answers
//   /slow-body/…         headers at once, then one byte every 200 ms
//   /huge/…              1 GiB with its Content-Length
//   /huge-unannounced/…  1 GiB without a Content-Length (ends with the connection)
//   /huge-error/…        503 with a 1 GiB error page (without its
//                        Content-Length when the query holds "open")
//   /endless/…           chunked, chunks without end
//   /to-file/…           302 to file:///etc/passwd
//   /to-other/…          307 to the same path on the other server (127.0.0.2)
//   /to-same/…           307 to /huge/… on this server
//   /to-tls/…            307 to the same target on the TLS server
//   /fail/…              503 every time
//   anything else        404
// A path planted with plant() is answered 200 with its body instead, so a
// fetcher whose first steps must succeed (a list naming a package) meets
// the hostile answer only where the test wants it.
// The other server on 127.0.0.2 answers 200 "{}" to anything and keeps a
// log, which must stay empty when nothing may reach it. The TLS server on
// 127.0.0.1 presents a certificate of an authority no client knows and
// behind it answers the same paths as the plain one; tlsConnections()
// counts the handshakes, those the client gave up included.

#include "tests/support/LoopbackHttpServer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vesk::test {

class HostileHttpServer {
public:
    static constexpr std::uint64_t kHugeBytes = std::uint64_t(1) << 30;

    HostileHttpServer();
    ~HostileHttpServer();

    // http://127.0.0.1:port + path
    std::string url(const std::string &path) const { return m_main->url(path); }
    // http://127.0.0.2:port + path
    std::string otherUrl(const std::string &path) const { return m_other->url(path); }
    // https://127.0.0.1:port + path; empty when the certificates could not be made.
    std::string tlsUrl(const std::string &path) const;

    LoopbackHttpServer &main() { return *m_main; }
    LoopbackHttpServer &other() { return *m_other; }
    LoopbackHttpServer *tls() { return m_tls.get(); }
    size_t tlsConnections() const { return m_tls ? m_tls->connectionCount() : 0; }

    // Answers exactly `path` (no query) with 200 and `body`, on both servers.
    void plant(const std::string &path, std::string body);

    void stop();

private:
    LoopbackHttpServer::Response answer(const LoopbackHttpServer::Request &request) const;

    std::string m_otherBase;
    std::string m_tlsBase;
    mutable std::mutex m_plantedMutex;
    std::map<std::string, std::string> m_planted;
    std::unique_ptr<LoopbackHttpServer> m_main;
    std::unique_ptr<LoopbackHttpServer> m_other;
    std::unique_ptr<LoopbackHttpServer> m_tls;
};

} // namespace vesk::test
