/*
 * Turns a request into a deliberately bad HTTP answer by setting fields of a Response, which
 * LoopbackHttpServer then carries out on the wire. The plain and the TLS server share one
 * answer(), which looks for a planted body first and then goes by the first path segment; the
 * other server has a small fixed handler. answer() runs on the servers' connection threads, so the
 * planted bodies are read and written under a mutex. The two base addresses have none: the
 * constructor sets them before the plain server starts.
 */
#include "tests/support/HostileHttpServer.h"

#include "tests/support/TlsFixtures.h"

#include <csignal>

namespace vesk::test {
namespace {

using Request = LoopbackHttpServer::Request;
using Response = LoopbackHttpServer::Response;

// "/huge/3/1/2.png" → {"huge", "/3/1/2.png"}
std::pair<std::string, std::string> splitFirst(const std::string &target)
{
    // The leading slash is skipped so that the search finds the end of the first segment. A query
    // stays with the text it follows: "/fail?x" yields "fail?x" and no rest, which answer() meets
    // with 404.
    const size_t start = target.empty() || target[0] != '/' ? 0 : 1;
    const size_t slash = target.find('/', start);
    if (slash == std::string::npos)
        return {target.substr(start), std::string()};
    return {target.substr(start, slash - start), target.substr(slash)};
}

} // namespace

// The answer of the hostile servers (plain and TLS) to `request`.
LoopbackHttpServer::Response HostileHttpServer::answer(const LoopbackHttpServer::Request &request) const
{
    {
        std::lock_guard lock(m_plantedMutex);
        if (const auto planted = m_planted.find(request.path); planted != m_planted.end()) {
            Response r;
            r.body = planted->second;
            return r;
        }
    }
    const auto [kind, rest] = splitFirst(request.target);
    Response r;
    r.headers = {{"Content-Type", "application/octet-stream"}};
    if (kind == "slow-headers") {
        r.stall = true;
    } else if (kind == "slow-body") {
        // At one byte every 200 ms these 1,048,576 bytes would take about 58 hours, so the
        // client's own time limit or stop() ends the answer first.
        r.generatedBytes = 1 << 20;
        r.trickle = std::chrono::milliseconds(200);
    } else if (kind == "huge") {
        r.generatedBytes = HostileHttpServer::kHugeBytes;
    } else if (kind == "huge-unannounced") {
        r.generatedBytes = HostileHttpServer::kHugeBytes;
        r.omitContentLength = true;
    } else if (kind == "huge-error") {
        r.status = 503;
        r.generatedBytes = HostileHttpServer::kHugeBytes;
        r.omitContentLength = request.query.find("open") != std::string::npos;
    } else if (kind == "endless") {
        r.endlessChunks = true;
    } else if (kind == "to-file") {
        r.status = 302;
        r.headers = {{"Location", "file:///etc/passwd"}};
    } else if (kind == "to-other") {
        r.status = 307;
        // The rest begins with its slash and keeps the query, so "/to-other/a?b=1" leads to
        // "/a?b=1" on the other server.
        r.headers = {{"Location", m_otherBase + rest}};
    } else if (kind == "to-tls") {
        r.status = 307;
        r.headers = {{"Location", m_tlsBase + request.target}};
    } else if (kind == "to-same") {
        r.status = 307;
        r.headers = {{"Location", "/huge" + rest}};
    } else if (kind == "fail") {
        r.status = 503;
    } else {
        r.status = 404;
    }
    return r;
}

HostileHttpServer::HostileHttpServer()
{
    m_other = std::make_unique<LoopbackHttpServer>(
        [](const Request &) {
            Response r;
            r.body = "{}";
            r.headers = {{"Content-Type", "application/json"}};
            return r;
        },
        LoopbackHttpServer::Options{"127.0.0.2", {}, {}});
    m_otherBase = m_other->url("");
    const TlsFixtures &tls = TlsFixtures::get();
    if (tls.ok) {
        // A client that refuses the certificate hangs up while the
        // handshake still writes to it; OpenSSL writes with write(), so
        // the broken pipe must not end the test program.
        std::signal(SIGPIPE, SIG_IGN);
        m_tls = std::make_unique<LoopbackHttpServer>(
            [this](const Request &request) { return answer(request); },
            LoopbackHttpServer::Options{"127.0.0.1", tls.leaf.certFile.string(), tls.leaf.keyFile.string()});
        m_tlsBase = m_tls->url("");
    }
    m_main = std::make_unique<LoopbackHttpServer>([this](const Request &request) { return answer(request); });
}

// Joins the servers' threads while the members that answer() reads still exist.
HostileHttpServer::~HostileHttpServer() { stop(); }

std::string HostileHttpServer::tlsUrl(const std::string &path) const { return m_tls ? m_tls->url(path) : std::string(); }

void HostileHttpServer::plant(const std::string &path, std::string body)
{
    std::lock_guard lock(m_plantedMutex);
    m_planted[path] = std::move(body);
}

void HostileHttpServer::stop()
{
    m_main->stop();
    m_other->stop();
    if (m_tls)
        m_tls->stop();
}

} // namespace vesk::test
