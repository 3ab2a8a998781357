/*
 * Runs HTTP requests through libcurl, each as one blocking call on a worker thread, and turns the
 * result into a finished request object or a thrown error with a readable sentence. request()
 * copies its arguments into a task that calls Impl::perform, which takes a curl handle from a
 * shared pool, sets it up, lets onHeader and onBody fill a Transfer on its stack, and gives the
 * handle back however it ends. Limits on size and time can travel with a request as special
 * headers, which perform reads and drops. The accessor and its tasks share one Impl: a mutex
 * guards the idle handles, and an atomic flag stops running transfers and refuses new ones. The
 * predicates for failure kinds work on the message text, so they and the throwing code must change
 * together.
 */
#include "map/tiles/assets/CurlAssetAccessor.h"

#include "map/tiles/assets/SimpleAssetRequest.h"
#include "base/AsciiText.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <curl/curl.h>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace vesk::map::tiles {
namespace {

// Bounds only the handles kept for reuse, not the transfers running at once: acquire creates a new
// handle when the pool is empty, and release destroys one that finds the pool full.
constexpr size_t kIdleHandles = 64;
// The end of the failure text of a redirect not followed for credentials.
constexpr std::string_view kRefusedRedirectEnd = " sends the request on to another address; a request that carries a "
                                                 "password, a token or a cookie is not sent there.";

void initialiseCurlOnce()
{
    // Accessors may be constructed on several threads; call_once makes the others wait until the
    // first initialisation has finished, so none goes on to create a handle too early.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// A body as it arrives, never held in more than its own size plus one
// piece. With a Content-Length its storage is taken once, at that size.
// Without one it grows in pieces that are never moved: one growing block
// would hold its old and its new storage at once while it moves, and the
// allocator keeps the smaller blocks it gave up resident, so an answer
// stopped at its cap would have held about twice the cap. The pieces are
// joined once the answer is complete.
class BodyBuffer {
public:
    size_t size() const { return m_size; }

    void clear()
    {
        m_pieces.clear();
        m_size = 0;
    }

    // Adds `n` bytes; `room` bytes may follow them in all (`n` included),
    // `expected` is the announced length (0: none).
    void append(const std::byte *data, size_t n, size_t room, size_t expected)
    {
        // The caller must pass n <= room, as onBody does. Only the last piece can have spare
        // capacity, and each insert is cut to that spare, so no piece ever reallocates. Without an
        // announced length the pieces are 64 KiB, 128 KiB, 256 KiB and so on up to 4 MiB; data
        // that crosses a boundary is split between two of them.
        while (n > 0) {
            if (m_pieces.empty() || m_pieces.back().size() == m_pieces.back().capacity()) {
                size_t next =
                    m_pieces.empty() ? std::max(kFirstPiece, expected) : std::min(2 * m_pieces.back().capacity(), kLargestPiece);
                // Limiting the piece to `room` keeps the reserved storage within the cap too: with
                // 10 KiB left, the next piece asks for 10 KiB even if doubling would give 4 MiB.
                // The lower bound of 1 means that a new piece always has space for the loop to
                // advance.
                m_pieces.emplace_back().reserve(std::max<size_t>(1, std::min(next, room)));
            }
            std::vector<std::byte> &piece = m_pieces.back();
            const size_t part = std::min(n, piece.capacity() - piece.size());
            piece.insert(piece.end(), data, data + part);
            data += part;
            n -= part;
            room -= part;
            m_size += part;
        }
    }

    std::vector<std::byte> take()
    {
        // A body in a single piece, the usual case with a Content-Length, is moved out without
        // copying. It is shrunk only when more than 16 KiB (a quarter of the first piece) would be
        // wasted, since shrinking may copy the whole body.
        std::vector<std::byte> whole;
        if (m_pieces.size() == 1) {
            whole = std::move(m_pieces.front());
            if (whole.capacity() - whole.size() > kFirstPiece / 4)
                whole.shrink_to_fit();
        } else {
            // Also taken when there are no pieces at all, which gives an empty vector. Each piece
            // gives up its storage as soon as it is copied, instead of all of them staying until
            // the end; swapping with a temporary frees the memory, which clear() on the piece
            // would not.
            whole.reserve(m_size);
            for (std::vector<std::byte> &piece : m_pieces) {
                whole.insert(whole.end(), piece.begin(), piece.end());
                std::vector<std::byte>().swap(piece);
            }
        }
        clear();
        return whole;
    }

private:
    static constexpr size_t kFirstPiece = size_t(64) << 10;
    static constexpr size_t kLargestPiece = size_t(4) << 20;
    std::vector<std::vector<std::byte>> m_pieces;
    size_t m_size = 0;
};

// What the two curl callbacks share with perform, for one request. curl holds a plain pointer to
// it, so it must live until the last curl_easy_perform has returned. `tooLarge` records that
// onBody itself stopped the transfer, because curl reports that only as a write error.
struct Transfer {
    CURL *handle = nullptr;
    BodyBuffer body;
    HttpHeaders headers;
    size_t maximumBodyBytes = 0;
    bool tooLarge = false;
};

// The address as failure texts show it: values of query parameters that
// carry keys, tokens or signatures are replaced by "***", so a provider's
// key never reaches a log or the screen.
std::string addressForMessages(const std::string &url)
{
    // Compared with the whole parameter name in lower case: "API_KEY=x" is masked, "monkey=x" is
    // not.
    static const char *const secretNames[] = {"key",       "apikey", "api_key",  "access_token", "accesstoken", "token",
                                              "signature", "sig",    "password", "secret",       "session"};
    const size_t query = url.find('?');
    if (query == std::string::npos)
        return url;
    const size_t fragment = url.find('#', query);
    const size_t end = fragment == std::string::npos ? url.size() : fragment;
    std::string out = url.substr(0, query + 1);
    // Walks the query pair by pair. For "?key=abc&z=3#f" the first pair becomes "key=***", the
    // second is copied, and "#f" is appended after the loop. The condition is <= so that an empty
    // pair after a trailing '&' is still visited; setting start to amp + 1 then ends the loop,
    // since the last pair has amp == end.
    size_t start = query + 1;
    while (start <= end) {
        size_t amp = url.find('&', start);
        if (amp == std::string::npos || amp > end)
            amp = end;
        const std::string_view pair(url.data() + start, amp - start);
        const size_t eq = pair.find('=');
        // Without a '=' the whole pair is the name, because substr accepts npos as a length. Such
        // a pair has no value to hide and is copied unchanged below.
        std::string name(pair.substr(0, eq));
        for (char &c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        bool secret = false;
        for (const char *candidate : secretNames)
            secret = secret || name == candidate;
        if (secret && eq != std::string_view::npos)
            out.append(pair.substr(0, eq + 1)).append("***");
        else
            out.append(pair);
        if (amp < end)
            out += '&';
        start = amp + 1;
    }
    out.append(url, end, std::string::npos);
    return out;
}

// The host (and port, when the address names one) of an address, for
// sentences; the address itself when it has no "//".
std::string hostOfAddress(const std::string &url)
{
    const std::size_t slashes = url.find("//");
    if (slashes == std::string::npos)
        return url;
    const std::size_t start = slashes + 2;
    std::size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos)
        end = url.size();
    // Cuts out the part between "//" and the path, query or fragment: "//user:pw@host:8443/a"
    // gives "user:pw@host:8443" and then "host:8443". Searching for the last '@' also removes a
    // password that contains one itself.
    std::string host = url.substr(start, end - start);
    if (const std::size_t at = host.rfind('@'); at != std::string::npos)
        host.erase(0, at + 1); // never a user or password in a sentence
    return host;
}

// The sentence for a transfer that failed without an answer. The usual
// causes are said in words with what to check; any other keeps the
// transfer library's short name of the error, once (its detail text often
// ends with the same name).
std::string transferFailureText(CURLcode code, const char *detail, const std::string &url)
{
    // The address goes in brackets at the end of every sentence and always through
    // addressForMessages, as curl's callers put the full URL, keys included, into the request.
    const std::string address = " (" + addressForMessages(url) + ")";
    const std::string host = hostOfAddress(url);
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return "The connection to " + host +
               " was refused or could not be made: check the address and that the server is running, or use an "
               "offline map" +
               address;
    case CURLE_COULDNT_RESOLVE_HOST:
        return "The name of " + host +
               " could not be looked up: check the address and this computer's network connection, or use an "
               "offline map" +
               address;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "The proxy's name could not be looked up: check the proxy setting and this computer's network "
               "connection" +
               address;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return "The certificate of " + host +
               " is not trusted by this computer: check its date and time; on a network that inspects secure "
               "connections, ask its administrator" +
               address;
    default: break;
    }
    std::string message = curl_easy_strerror(code);
    const std::string_view more(detail != nullptr ? detail : "");
    // The detail is dropped when it already contains the short name, so the same words don't
    // appear twice. It is empty when curl wrote nothing into the buffer, which perform fills with
    // zeros beforehand.
    if (!more.empty() && more.find(message) == std::string_view::npos)
        message += ": " + std::string(more);
    return message + address;
}

// curl's write callback: any return value other than the number of bytes offered makes curl end
// the transfer with an error. With a cap of 100 bytes and 90 held, a piece of 20 finds room for
// 10, so nothing of it is stored and `tooLarge` is set; a piece of exactly 10 is accepted. This
// check is what enforces the cap when no length is announced.
size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    const size_t n = size * count;
    const size_t room = transfer->maximumBodyBytes - std::min(transfer->maximumBodyBytes, transfer->body.size());
    if (n > room) {
        transfer->tooLarge = true;
        return 0; // stops the transfer
    }
    curl_off_t announced = -1;
    // Asked only before the first bytes are stored, because append uses the expected length only
    // for its first piece. curl answers -1 when the length is unknown; that, or a length above the
    // remaining room, becomes 0, so an announced size can never reserve more than the cap.
    if (transfer->body.size() == 0)
        curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    const size_t expected = announced > 0 && curl_off_t(room) >= announced ? size_t(announced) : 0;
    transfer->body.append(reinterpret_cast<const std::byte *>(data), n, room, expected);
    return n;
}

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new status line: an answer after a redirect or an interim reply.
        transfer->headers.clear();
        return n;
    }
    // Splits at the first colon, so a value with colons of its own, such as an address in
    // Location, stays whole. The blank line that ends the headers has no colon and is passed over,
    // but its length must still be returned or curl would stop.
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(base::trimAscii(line.substr(0, colon)));
        std::string value(base::trimAscii(line.substr(colon + 1)));
        if (!name.empty()) {
            // A repeated header is joined into one value, so "Vary: A" followed by "Vary: B" is
            // stored as "A, B".
            auto it = transfer->headers.find(name);
            if (it == transfer->headers.end())
                transfer->headers.emplace(std::move(name), std::move(value));
            else
                it->second += ", " + value;
        }
    }
    return n;
}

// Called by curl while a transfer runs, resolving and connecting included;
// a non-zero answer ends the transfer.
int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // `user` is Impl::aborted. Relaxed order is enough because the flag passes no other data
    // between the threads; the transfer ends at curl's next progress call, not at the moment the
    // flag is set.
    return static_cast<const std::atomic<bool> *>(user)->load(std::memory_order_relaxed) ? 1 : 0;
}

// Header names are compared without regard to case. The casts to unsigned char are needed because
// std::tolower is undefined for negative char values.
bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A positive decimal number, else 0.
std::int64_t positiveNumber(std::string_view text)
{
    // The entire text must be digits in range: "12x", "", "-5" and a number too large for 64 bits
    // all give 0, which perform takes as "keep the configured limit".
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value > 0 ? value : 0;
}

// "scheme://host:port" of a URL as curl parses it; empty when it cannot.
std::string originOf(const std::string &url)
{
    CURLU *parsed = curl_url();
    if (!parsed)
        return {};
    std::string origin;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr;
        char *host = nullptr;
        char *port = nullptr;
        // CURLU_DEFAULT_PORT fills in the scheme's port when the address names none, so an https
        // address without a port and the same one with ":443" give equal origins. The lower-casing
        // below does the same for differences in case. When one call fails, the later pointers
        // stay null, and curl_free accepts null.
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            origin = std::string(scheme) + "://" + host + ":" + port;
            for (char &c : origin)
                c = char(std::tolower(static_cast<unsigned char>(c)));
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return origin;
}

struct SlistDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

} // namespace

// Puts the limits of a fetch kind into headers, so that they pass through the ordinary header
// argument of get and request down to perform. A deadline of 0 or less adds no time header, which
// leaves the accessor's own maximumTransferTime in force.
std::vector<THeader> fetchLimitHeaders(base::FetchKind kind)
{
    const base::FetchCap cap = base::fetchCap(kind);
    std::vector<THeader> headers{{kBodyCapHeader, std::to_string(cap.maxBytes)}};
    if (const int ms = base::effectiveDeadlineMs(cap); ms > 0)
        headers.emplace_back(kTransferTimeHeader, std::to_string(ms));
    return headers;
}

// Matches the sentence perform throws for an answer above its cap; rewording either one without
// the other breaks the match silently.
bool isOverCapFailure(std::string_view message)
{
    return message.starts_with("The answer from ") && message.find(" is larger than ") != std::string_view::npos;
}

// True when a host did reply but the reply was unusable: too large, too slow after its status
// line, or a redirect that is not followed because of credentials or scheme. The sentences for
// failed connections, name lookups and certificates begin differently, and so does the one for too
// many redirects.
bool isAnswerFailure(std::string_view message) { return message.starts_with("The answer from "); }

// The ending is the same constant that perform appends, so nothing may be added after it in that
// message.
bool isRefusedRedirectFailure(std::string_view message)
{
    return message.starts_with("The answer from ") && message.ends_with(kRefusedRedirectEnd);
}

// Owned jointly by the accessor and by each task in flight. `mutex` protects `idle` alone;
// `options` is written once in the constructor, before any request can start, and then read
// without a lock.
struct CurlAssetAccessor::Impl {
    CurlAssetAccessorOptions options;
    std::atomic<bool> aborted{false};
    std::mutex mutex;
    std::vector<CURL *> idle;

    // Needs no lock: a running perform belongs to a task that holds a reference to this Impl, so
    // by now every pooled handle is back and no thread uses them.
    ~Impl()
    {
        for (CURL *handle : idle)
            curl_easy_cleanup(handle);
    }

    CURL *acquire()
    {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                CURL *handle = idle.back();
                idle.pop_back();
                // The pooled handle still has the last request's options, including pointers to
                // locals of a perform that has returned; the reset removes them. It keeps the open
                // connections and the DNS cache, which are the reason for pooling handles.
                curl_easy_reset(handle);
                return handle;
            }
        }
        return curl_easy_init();
    }

    void release(CURL *handle)
    {
        std::lock_guard lock(mutex);
        if (idle.size() < kIdleHandles)
            idle.push_back(handle);
        else
            curl_easy_cleanup(handle);
    }

    // Blocks until the transfer is over and reports failure by throwing. An HTTP error status such
    // as 404 is no failure here: it comes back as a normal response with its status code, for the
    // caller to judge.
    std::shared_ptr<IAssetRequest> perform(const std::string &verb, const std::string &url,
                                           const std::vector<THeader> &requestHeaders, const std::vector<std::byte> &body)
    {
        // Nothing in this class clears the flag again, so after abortTransfers queued and later
        // requests end here before they touch the network.
        if (aborted.load())
            throw std::runtime_error("The network transfer for " + addressForMessages(url) + " was cancelled.");
        // The admission hook may refuse an address by returning the text to fail with. It is asked
        // before a handle is taken, so a refusal costs no pool entry.
        if (options.admission)
            if (std::optional<std::string> refused = options.admission(url))
                throw std::runtime_error(*refused);
        CURL *handle = acquire();
        if (!handle)
            throw std::runtime_error("The network transfer for " + addressForMessages(url) + " could not be started.");
        // Returns the handle on each way out, the throws below included. As it is declared before
        // the header list and the Transfer, it is destroyed after them.
        struct Release {
            Impl *impl;
            CURL *handle;
            ~Release() { impl->release(handle); }
        } release{this, handle};

        // The request's own headers replace defaults of the same name; the
        // limit headers are read here and never sent.
        HttpHeaders sent;
        size_t bodyCap = options.maximumBodyBytes;
        std::chrono::milliseconds transferTime = options.maximumTransferTime;
        bool credentials = false;
        // Defaults go in first so that the request's headers overwrite them. A limit header whose
        // value is not a positive number changes nothing, and it is still kept out of `sent`.
        for (const auto &[name, value] : options.requestHeaders)
            sent[name] = value;
        for (const auto &[name, value] : requestHeaders) {
            if (sameName(name, kBodyCapHeader)) {
                if (const std::int64_t cap = positiveNumber(value))
                    bodyCap = size_t(cap);
            } else if (sameName(name, kTransferTimeHeader)) {
                if (const std::int64_t ms = positiveNumber(value))
                    transferTime = std::chrono::milliseconds(ms);
            } else {
                sent[name] = value;
            }
        }
        // Looks at the merged headers, so a token set in the accessor's default headers counts
        // just as one given with the request.
        for (const auto &[name, value] : sent)
            credentials = credentials || sameName(name, "Authorization") || sameName(name, "Cookie") ||
                          sameName(name, "Proxy-Authorization");
        std::unique_ptr<curl_slist, SlistDeleter> headerList;
        for (const auto &[name, value] : sent) {
            // curl's notation for a header with an empty value is "Name;", whereas "Name:" would
            // tell it to leave that header out.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            curl_slist *next = curl_slist_append(headerList.get(), line.c_str());
            if (!next)
                throw std::runtime_error("The network transfer for " + addressForMessages(url) + " could not be started.");
            // curl_slist_append returns the head of the same list. The old pointer must be
            // released before the reset, or the reset would free the list just extended. Checking
            // `next` first leaves the old list owned, and so freed, when the append fails. curl
            // does not copy the list, so it has to outlive the transfer.
            headerList.release();
            headerList.reset(next);
        }

        Transfer transfer;
        transfer.handle = handle;
        transfer.maximumBodyBytes = bodyCap;
        char errorText[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        // A Content-Length above the cap fails before the body is read.
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(bodyCap));
        if (transferTime.count() > 0)
            curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(transferTime.count()));
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
        // Keeps curl from using signals for its time-outs, which does not work with transfers on
        // several threads.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        // Only the web: a redirect to another scheme (file:, ftp:...) fails.
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // With credentials, redirects are followed below, one by one, and
        // only within the request's own origin.
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, credentials ? 0L : 1L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, options.maximumRedirects);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(options.connectTimeout.count()));
        // Together with the next option this ends a stalled transfer: one that stays below 1 byte
        // per second for lowSpeedTime. curl reports it with the same code as the overall time-out,
        // which the message for slow answers below has to tell apart.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, long(options.lowSpeedTime.count()));
        if (!options.userAgent.empty())
            curl_easy_setopt(handle, CURLOPT_USERAGENT, options.userAgent.c_str());
        if (!options.certificateFile.empty())
            curl_easy_setopt(handle, CURLOPT_CAINFO, options.certificateFile.c_str());
        if (!options.certificatePath.empty())
            curl_easy_setopt(handle, CURLOPT_CAPATH, options.certificatePath.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
        // curl calls the progress function only when this is switched off; without it
        // abortTransfers could not stop a running transfer.
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &aborted);
        // A transfer ended while its name lookup still waits (on a network
        // without a name server that answers, for many seconds) leaves the
        // lookup thread behind instead of joining it.
        curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);

        if (verb == "GET") {
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        } else if (verb == "HEAD") {
            // Tells curl not to wait for a body, which an answer to HEAD never has even if it
            // announces a length.
            curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        } else {
            // CUSTOMREQUEST changes only the method word. A PUT with a body therefore also needs
            // the POST options to send it, while a DELETE without a body skips them.
            if (verb != "POST")
                curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, verb.c_str());
            if (verb == "POST" || !body.empty()) {
                curl_easy_setopt(handle, CURLOPT_POST, 1L);
                curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
                // curl reads the body from this memory without copying it; the task that called
                // perform keeps it alive. An empty POST passes "" because with a null pointer curl
                // would ask its read callback for the data.
                curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.empty() ? "" : reinterpret_cast<const char *>(body.data()));
            }
        }

        CURLcode code = curl_easy_perform(handle);
        if (credentials) {
            const std::string origin = originOf(url);
            // Each round looks at the last answer and either keeps it or follows its redirect.
            // With maximumRedirects 2, `followed` is 0 and 1 for the two that are followed, and
            // the third throws. A 3xx without a target, such as 304, leaves the loop and is
            // returned as the answer.
            for (long followed = 0; code == CURLE_OK; ++followed) {
                long status = 0;
                curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
                const char *target = nullptr;
                curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &target);
                if (status < 300 || status > 399 || !target || !*target)
                    break;
                // Copied because `target` points into memory of the handle, which is about to be
                // used again.
                const std::string next(target);
                // Two addresses that cannot be parsed both give an empty origin and would compare
                // equal, hence the extra test for an empty one.
                if (originOf(next) != origin || origin.empty())
                    throw std::runtime_error("The answer from " + addressForMessages(url) + std::string(kRefusedRedirectEnd));
                if (followed >= options.maximumRedirects)
                    throw std::runtime_error("Too many redirects (" + addressForMessages(url) + ")");
                // With redirects left to this loop, onBody has stored the redirect's own body. It
                // would otherwise be joined to the final answer and count towards the cap.
                transfer.body.clear();
                transfer.headers.clear();
                curl_easy_setopt(handle, CURLOPT_URL, next.c_str());
                code = curl_easy_perform(handle);
            }
        }
        // Must come before the general failure below: when onBody refuses a piece, curl's code is
        // a write error, whose text would hide the real cause. The second test covers an announced
        // length above the cap.
        if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
            throw std::runtime_error("The answer from " + addressForMessages(url) + " is larger than " + std::to_string(bodyCap) +
                                     " bytes.");
        if (code == CURLE_ABORTED_BY_CALLBACK && aborted.load())
            throw std::runtime_error("The network transfer for " + addressForMessages(url) + " was cancelled.");
        if (code == CURLE_OPERATION_TIMEDOUT || code == CURLE_UNSUPPORTED_PROTOCOL) {
            // The host answered, too slowly, or sent the request on off the
            // web (to file:, say): an answer, though a useless one.
            long answered = 0;
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answered);
            if (code == CURLE_UNSUPPORTED_PROTOCOL && answered >= 300 && answered <= 399)
                throw std::runtime_error("The answer from " + addressForMessages(url) +
                                         " sends the request on to an address that is neither http nor https.");
            // A status above 0 shows that the host had begun to answer. With 0 the time ran out
            // earlier, and the general text below is used.
            if (code == CURLE_OPERATION_TIMEDOUT && answered > 0) {
                curl_off_t tookUs = 0;
                curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &tookUs);
                const long long allowedMs = transferTime.count();
                // Rounds up to whole seconds. When the overall limit ran out, that limit is shown:
                // 1500 ms gives 2499 / 1000 = 2 s. When the transfer stalled before it, the time
                // spent is shown: 10.2 s gives 11 s.
                const long long seconds =
                    allowedMs > 0 && tookUs >= allowedMs * 1000 ? (allowedMs + 999) / 1000 : (tookUs + 999'999) / 1'000'000;
                throw std::runtime_error("The answer from " + addressForMessages(url) + " did not arrive within " +
                                         std::to_string(seconds) + " s.");
            }
        }
        if (code != CURLE_OK)
            throw std::runtime_error(transferFailureText(code, errorText, url));
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        const char *contentType = nullptr;
        curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType);

        // The status is clamped before it is narrowed to 16 bits, so an odd value can't wrap
        // around into a valid-looking one. The content type is null when the answer has none.
        SimpleAssetResponse response(uint16_t(std::clamp(status, 0L, 65535L)), contentType ? contentType : "",
                                     std::move(transfer.headers), transfer.body.take());
        // Holds the address as requested, even after redirects, and the headers as sent: defaults
        // merged in, limit headers left out.
        return std::make_shared<SimpleAssetRequest>(verb, url, std::move(sent), std::move(response));
    }
};

CurlAssetAccessor::CurlAssetAccessor(CurlAssetAccessorOptions options) : m_impl(std::make_shared<Impl>())
{
    // With doGlobalInit off, the program has to initialise curl itself before the first request.
    if (options.doGlobalInit)
        initialiseCurlOnce();
    m_impl->options = std::move(options);
}

// Neither waits for running transfers nor stops them: their tasks keep the Impl alive until they
// finish. Call abortTransfers first to end them early.
CurlAssetAccessor::~CurlAssetAccessor() = default;

Future<std::shared_ptr<IAssetRequest>> CurlAssetAccessor::get(const AsyncSystem &asyncSystem, const std::string &url,
                                                              const std::vector<THeader> &headers)
{
    return request(asyncSystem, "GET", url, headers, {});
}

Future<std::shared_ptr<IAssetRequest>> CurlAssetAccessor::request(const AsyncSystem &asyncSystem, const std::string &verb,
                                                                  const std::string &url, const std::vector<THeader> &headers,
                                                                  std::span<const std::byte> body)
{
    // The task may run after the caller has returned, so it owns copies of all arguments; the span
    // in particular only refers to the caller's memory.
    return asyncSystem.runInWorkerThread(
        [impl = m_impl, verb, url, headers,
         body = std::vector<std::byte>(body.begin(), body.end())]() -> std::shared_ptr<IAssetRequest> {
            return impl->perform(verb, url, headers, body);
        });
}

void CurlAssetAccessor::tick() noexcept
{
    // Transfers run to completion on their worker tasks; nothing is polled.
}

void CurlAssetAccessor::abortTransfers() noexcept { m_impl->aborted.store(true); }

bool CurlAssetAccessor::transfersAborted() const noexcept { return m_impl->aborted.load(); }

const CurlAssetAccessorOptions &CurlAssetAccessor::options() const { return m_impl->options; }

} // namespace vesk::map::tiles
