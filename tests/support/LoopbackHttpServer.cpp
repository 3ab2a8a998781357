/*
 * Serves HTTP/1.1, plain or over TLS, on a port the system picks, one request per connection. An
 * accept thread gives each connection a worker thread, which reads the request, logs it, asks the
 * handler for a Response and sends that as its fields direct, then closes. The mutex guards the
 * request log and the list of open descriptors, which those threads share with the callers. Waits
 * are cut into short slices that look at m_stopping, and stop() shuts the open sockets down, so
 * that it can join the threads soon.
 */
#include "tests/support/LoopbackHttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesk::test {
namespace {

// Used on header names, so that they are found however the client spelled them. The unsigned char
// parameter keeps bytes above 127 from reaching tolower as negative numbers, which would be
// undefined.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// A status without a case still needs some text: 307 goes out as "307 Status" unless the response
// brings its own reason.
std::string reasonFor(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// One accepted connection, plain or TLS.
struct Connection {
    int fd = -1;
    SSL *ssl = nullptr;

    // Zero or less means that no more bytes come, by a close or an error; callers stop reading on
    // either.
    ssize_t receive(char *buf, size_t size)
    {
        if (ssl) {
            const int n = SSL_read(ssl, buf, int(size));
            return n > 0 ? n : -1;
        }
        return ::recv(fd, buf, size, 0);
    }
    // Loops because one call may take only part of the bytes. MSG_NOSIGNAL turns a write to a
    // closed connection into a plain failure instead of SIGPIPE; SSL_write has no such flag. Its
    // pieces are capped at 1 MiB, which keeps the length within an int.
    bool sendAll(const char *data, size_t size)
    {
        size_t sent = 0;
        while (sent < size) {
            ssize_t n = ssl ? SSL_write(ssl, data + sent, int(std::min<size_t>(size - sent, 1 << 20)))
                            : ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    }
    bool sendAll(const std::string &bytes) { return sendAll(bytes.data(), bytes.size()); }
};

} // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : LoopbackHttpServer(std::move(handler), Options{}) {}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, Options options)
    : m_handler(std::move(handler)), m_options(std::move(options))
{
    if (!m_options.tlsCertFile.empty() && !m_options.tlsKeyFile.empty()) {
        SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
        // The context is kept only once both the certificate chain and the key have loaded;
        // otherwise it is freed here. url() picks its scheme by whether there is one.
        if (ctx && SSL_CTX_use_certificate_chain_file(ctx, m_options.tlsCertFile.c_str()) == 1 &&
            SSL_CTX_use_PrivateKey_file(ctx, m_options.tlsKeyFile.c_str(), SSL_FILETYPE_PEM) == 1)
            m_tls = ctx;
        else if (ctx)
            SSL_CTX_free(ctx);
    }
    m_listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, m_options.address.c_str(), &addr.sin_addr);
    // Port 0 asks the system for a free port, so servers can run side by side; getsockname below
    // reads back which one it chose.
    addr.sin_port = 0;
    ::bind(m_listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(m_listenFd, 64);
    socklen_t len = sizeof addr;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // The workers make their SSL objects from the context, so they must be joined before it is
    // freed.
    stop();
    if (m_tls)
        SSL_CTX_free(static_cast<SSL_CTX *>(m_tls));
}

std::string LoopbackHttpServer::url(const std::string &path) const
{
    return std::string(m_tls ? "https://" : "http://") + m_options.address + ":" + std::to_string(m_port) + path;
}

// Counted at accept, so this includes connections whose TLS handshake failed or that sent no full
// request, which requests() does not show.
size_t LoopbackHttpServer::connectionCount() const { return m_connections.load(); }

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

size_t LoopbackHttpServer::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

// Only the first call does the work. The lock is released before the joins, since each worker
// takes it to finish; the accept thread is joined first, so that m_workers no longer grows while
// it is walked. Must not be called from the handler, whose thread would then join itself.
void LoopbackHttpServer::stop()
{
    if (m_stopping.exchange(true))
        return;
    ::shutdown(m_listenFd, SHUT_RDWR);
    ::close(m_listenFd);
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    if (m_thread.joinable())
        m_thread.join();
    for (auto &w : m_workers)
        if (w.joinable())
            w.join();
}

void LoopbackHttpServer::acceptLoop()
{
    while (!m_stopping) {
        pollfd p{m_listenFd, POLLIN, 0};
        // Wakes every 50 ms without a connection to look at m_stopping again.
        int r = ::poll(&p, 1, 50);
        if (r <= 0)
            continue;
        int fd = ::accept(m_listenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        ++m_connections;
        std::lock_guard lock(m_mutex);
        m_openFds.push_back(fd);
        m_workers.emplace_back([this, fd] { serve(fd); });
    }
}

void LoopbackHttpServer::serve(int fd)
{
    Connection connection{fd, nullptr};
    std::string data;
    char buf[8192];
    size_t headerEnd = std::string::npos;
    bool handshaken = true;
    if (m_tls) {
        connection.ssl = SSL_new(static_cast<SSL_CTX *>(m_tls));
        SSL_set_fd(connection.ssl, fd);
        handshaken = SSL_accept(connection.ssl) == 1;
    }
    // Reads until the blank line that ends the headers, searching the whole data each time because
    // it may arrive split between two reads. Gives up once 1 MiB has come without one.
    while (handshaken && headerEnd == std::string::npos && data.size() < (1u << 20)) {
        ssize_t n = connection.receive(buf, sizeof buf);
        if (n <= 0)
            break;
        data.append(buf, size_t(n));
        headerEnd = data.find("\r\n\r\n");
    }
    auto finish = [&] {
        if (connection.ssl) {
            SSL_shutdown(connection.ssl);
            SSL_free(connection.ssl);
        }
        ::close(fd);
        std::lock_guard lock(m_mutex);
        m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
    };
    // A failed handshake, an early close and overlong headers end here, unanswered and unlogged.
    if (headerEnd == std::string::npos) {
        finish();
        return;
    }
    Request req;
    std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    // For "GET /a/b?x=1 HTTP/1.1" the spaces are at 3 and 12, giving the target "/a/b?x=1", the
    // path "/a/b" and the query "x=1".
    size_t s1 = requestLine.find(' ');
    size_t s2 = requestLine.find(' ', s1 + 1);
    req.method = requestLine.substr(0, s1);
    req.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos)
            e = head.size();
        std::string line = head.substr(pos, e - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            req.headers[lower(line.substr(0, colon))] = value;
        }
        pos = e + 2;
    }
    // The reads above may have taken in the start of the body along with the headers.
    req.body = data.substr(headerEnd + 4);
    if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
        size_t want = size_t(std::strtoull(it->second.c_str(), nullptr, 10));
        // Waits for at most 64 MiB, whatever length the client announces.
        want = std::min<size_t>(want, 64u << 20);
        while (req.body.size() < want) {
            ssize_t n = connection.receive(buf, sizeof buf);
            if (n <= 0)
                break;
            req.body.append(buf, size_t(n));
        }
    }
    {
        // Logged before the handler runs, so a client that has its answer finds its request in the
        // log. The lock ends with this block, which lets handlers run side by side and call
        // requests().
        std::lock_guard lock(m_mutex);
        m_requests.push_back(req);
    }
    Response resp = m_handler(req);
    // Discards what the client sends until it hangs up or the server stops. Reading the raw socket
    // serves for TLS too, as the bytes are not looked at.
    if (resp.stall) {
        while (!m_stopping) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
            }
        }
        finish();
        return;
    }
    if (resp.delay.count() > 0) {
        auto until = std::chrono::steady_clock::now() + resp.delay;
        while (!m_stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!resp.hangUp) {
        const bool generated = resp.generatedBytes > 0;
        std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " +
                          (resp.reason.empty() ? reasonFor(resp.status) : resp.reason) + "\r\n";
        for (auto &[k, v] : resp.headers)
            out += k + ": " + v + "\r\n";
        // Without a chunked encoding or a Content-Length, the client can tell the end of the body
        // only by the close. HEAD gets the same headers and no body.
        if (resp.endlessChunks)
            out += "Transfer-Encoding: chunked\r\n";
        else if (!resp.omitContentLength)
            out += "Content-Length: " + std::to_string(generated ? resp.generatedBytes : resp.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        const bool withBody = req.method != "HEAD";
        if (withBody && !generated && !resp.endlessChunks && resp.trickle.count() == 0)
            out += resp.body;
        bool open = connection.sendAll(out);
        const auto paused = [&] {
            auto until = std::chrono::steady_clock::now() + resp.trickle;
            while (!m_stopping && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return !m_stopping;
        };
        // Each byte follows its own pause, the first one included; paused() answers false once the
        // server stops, which ends the loop.
        if (withBody && resp.trickle.count() > 0) {
            const std::uint64_t size = generated ? resp.generatedBytes : resp.body.size();
            for (std::uint64_t i = 0; open && i < size && paused(); ++i)
                open = connection.sendAll(generated ? "x" : resp.body.data() + i, 1);
        } else if (withBody && resp.endlessChunks) {
            // Chunk sizes are hexadecimal: "10000" announces the 65,536 bytes that follow. The
            // zero-size chunk that would end the body is not sent.
            const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
            while (open && !m_stopping)
                open = connection.sendAll(chunk);
        } else if (withBody && generated) {
            const std::string filler(1 << 16, 'x');
            for (std::uint64_t left = resp.generatedBytes; open && left > 0 && !m_stopping;) {
                // The last piece may be shorter: 100,000 bytes go out as 65,536 and 34,464, so
                // even a huge body needs just one 64 KiB buffer.
                const size_t n = size_t(std::min<std::uint64_t>(left, filler.size()));
                open = connection.sendAll(filler.data(), n);
                left -= n;
            }
        }
    }
    finish();
}

} // namespace vesk::test
