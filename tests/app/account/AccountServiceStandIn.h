/*
 * Runs a loopback HTTP server whose handler builds replies from state held in memory, so a test
 * can prepare accounts, sessions and feeds and afterwards read what was asked. For each request a
 * queued scripted reply wins over a fixed reply for the path, and that one over the built-in
 * behaviour. Sign-in and renewal hand out tokens that map to an e-mail, and that e-mail selects
 * the feed a synchronisation request reads or extends. One mutex covers this state, since a test
 * may change it while requests are being answered; helpers ending in Locked expect it to be held
 * already.
 */
#pragma once

// A stand-in for the account service on 127.0.0.1, speaking the requests
// and replies the account client and the map-item synchronisation use:
// e-mail sign-in, account creation, token renewal and sign-out, provider
// sign-in with a poll secret, the health probe, and the map-item feed with
// pages, opaque cursors (which hold "+&#%"), batched sends and the watch.
// Any answer can be scripted ahead: a status and body, a delay, a hang-up
// or a request that never gets an answer.

#include "tests/support/LoopbackHttpServer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::test {

class AccountServiceStandIn {
public:
    using Response = LoopbackHttpServer::Response;
    using Request = LoopbackHttpServer::Request;

    // One entry of a feed. A deleted version goes out with a deleted flag in place of its data.
    struct Version {
        std::string id;
        long long updatedAt = 0;
        bool deleted = false;
        QJsonObject data;
    };

    // The handler captures this, so the object has to stay where it was built. The server is the
    // last member, so the maps the handler uses exist before it can be called.
    AccountServiceStandIn() : m_server([this](const Request &r) { return answer(r); }) {}

    QString base() const { return QString::fromStdString(m_server.url("")); }
    LoopbackHttpServer &server() { return m_server; }

    // Accounts and sessions.
    void addUser(const std::string &email, const std::string &password, const std::string &callsign = {})
    {
        std::lock_guard lock(m_mutex);
        // Adding an e-mail that exists already replaces its password and callsign; tokens issued
        // earlier stay valid.
        m_users[email] = {password, callsign};
    }
    // Gives a valid session without a sign-in request; the e-mail need not belong to a known user.
    std::string issueToken(const std::string &email)
    {
        std::lock_guard lock(m_mutex);
        return newTokenLocked(email);
    }
    bool tokenValid(const std::string &token) const
    {
        std::lock_guard lock(m_mutex);
        return m_tokens.count(token) != 0;
    }
    // Users and feeds stay. Only the sessions go, so the next renewal or synchronisation request
    // is answered with 401 and not_signed_in.
    void revokeAll()
    {
        std::lock_guard lock(m_mutex);
        m_tokens.clear();
    }

    // The next request to `path` (no query) gets `response` instead of the
    // usual answer; several are used up in order.
    // A hang-up is scripted twice: Qt sends a request once more when the
    // connection closes before any answer.
    void script(const std::string &path, Response response)
    {
        std::lock_guard lock(m_mutex);
        // The copy has to be queued before the line below moves the response away. Both copies
        // stay in the queue until requests use them up.
        if (response.hangUp)
            m_scripts[path].push_back(response);
        m_scripts[path].push_back(std::move(response));
    }
    // Every request to `path` gets `response` until cleared.
    void always(const std::string &path, Response response)
    {
        std::lock_guard lock(m_mutex);
        // Replaces an earlier fixed reply for the path. Replies queued with script are still
        // served first.
        m_always[path] = std::move(response);
    }
    void clearAlways(const std::string &path)
    {
        std::lock_guard lock(m_mutex);
        m_always.erase(path);
    }

    // Provider sign-in: polls answer "pending" this many times, then complete.
    void setPendingPolls(int n)
    {
        std::lock_guard lock(m_mutex);
        m_pendingPolls = n;
    }
    void setAuthorizeUrl(const std::string &url)
    {
        std::lock_guard lock(m_mutex);
        m_authorizeUrl = url;
    }

    // The map-item feed: every version ever accepted, in order.
    void setPageSize(int n)
    {
        std::lock_guard lock(m_mutex);
        m_pageSize = n;
    }
    // Each account has a feed of its own.
    void addVersion(Version v, const std::string &email = "ana@example.org")
    {
        std::lock_guard lock(m_mutex);
        // Puts the version straight into the feed without a send request, so it appears to a
        // reader like something another device had sent.
        m_feeds[email].push_back(std::move(v));
    }
    std::vector<Version> feed(const std::string &email = "ana@example.org") const
    {
        std::lock_guard lock(m_mutex);
        // Looks the account up with find, since operator[] would insert an empty feed and cannot
        // be used in a const method. The caller gets a copy that later requests do not change.
        auto it = m_feeds.find(email);
        return it == m_feeds.end() ? std::vector<Version>() : it->second;
    }
    // Token renewals answer this much later.
    void setRefreshDelay(std::chrono::milliseconds delay)
    {
        std::lock_guard lock(m_mutex);
        m_refreshDelay = delay;
    }
    // The cursor text for a feed position (opaque to the client).
    static std::string cursorText(size_t position) { return "c+&#%" + std::to_string(position); }
    // The watch answers {"changed": value}; an empty value sends {}.
    void setWatchAnswer(QJsonObject body)
    {
        std::lock_guard lock(m_mutex);
        m_watchBody = std::move(body);
    }
    // Send results for ids: {"ok": false, "error": e} or stale.
    void refuseItem(const std::string &id, const std::string &error)
    {
        std::lock_guard lock(m_mutex);
        // The id stays refused for later sends too, and a refused item never enters the feed.
        m_refusals[id] = error;
    }
    void markStale(const std::string &id)
    {
        std::lock_guard lock(m_mutex);
        // Shares the map with refuseItem, so the later of the two calls for an id decides. The
        // leading control character keeps the marker apart from ordinary error codes.
        m_refusals[id] = "\x01stale";
    }

    // Reads the server's own log, which includes requests that got a scripted reply. The verb is
    // compared exactly, so "get" and "GET" are different requests.
    std::vector<Request> requests(const std::string &method, const std::string &path) const
    {
        std::vector<Request> out;
        for (const Request &r : m_server.requests())
            if (r.method == method && r.path == path)
                out.push_back(r);
        return out;
    }
    size_t count(const std::string &method, const std::string &path) const { return requests(method, path).size(); }

    // A body that is no JSON object comes back as an empty object, so looking up a key gives an
    // undefined value and not a failure.
    static QJsonObject bodyOf(const Request &r) { return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object(); }

private:
    struct User {
        std::string password;
        std::string callsign;
    };

    static Response json(int status, const QJsonObject &body)
    {
        Response r;
        r.status = status;
        r.headers = {{"Content-Type", "application/json"}};
        r.body = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
        return r;
    }
    static Response error(int status, const char *code) { return json(status, {{"error", code}}); }

    // The caller holds m_mutex; locking it again here would hang, since std::mutex is not
    // recursive. The counter only grows, giving tok-1, tok-2 and so on, so a revoked token's text
    // is never issued again.
    std::string newTokenLocked(const std::string &email)
    {
        const std::string token = "tok-" + std::to_string(++m_counter);
        m_tokens[token] = email;
        return token;
    }
    // Each call issues a further token and leaves older ones valid. The user should exist already,
    // because operator[] would create an empty one.
    QJsonObject sessionLocked(const std::string &email)
    {
        const User &u = m_users[email];
        return {
            {"sessionToken", QString::fromStdString(newTokenLocked(email))},
            {"user", QJsonObject{{"email", QString::fromStdString(email)}, {"callsign", QString::fromStdString(u.callsign)}}}};
    }
    // The account of the request's bearer token; empty when none is valid.
    std::string authorisedLocked(const Request &r) const
    {
        // The header name is looked up in lower case. "Bearer " is seven characters long, hence
        // the substr(7) below.
        auto it = r.headers.find("authorization");
        if (it == r.headers.end() || it->second.rfind("Bearer ", 0) != 0)
            return {};
        auto token = m_tokens.find(it->second.substr(7));
        return token == m_tokens.end() ? std::string() : token->second;
    }
    size_t positionOf(const std::string &query) const
    {
        const QUrlQuery q(QString::fromStdString(query));
        // The cursor holds characters with a meaning in URLs, so it only survives when the client
        // percent-encodes it. Decoded, "c+&#%100" yields position 100: the prefix is five
        // characters long and digits must follow it. A missing cursor, "0" or any other text
        // starts from the beginning.
        const std::string since = q.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded).toStdString();
        if (since == "0" || since.rfind("c+&#%", 0) != 0)
            return 0;
        return size_t(std::stoul(since.substr(5)));
    }

    Response answer(const Request &r)
    {
        // Held for the whole decision, so requests see the state one after another. Delays,
        // hang-ups and stalls are only fields of the returned Response and are not waited for
        // here.
        std::lock_guard lock(m_mutex);
        // Matched by path alone, so a scripted reply for /v1/sync/items serves whichever of GET
        // and POST comes first.
        auto scripted = m_scripts.find(r.path);
        if (scripted != m_scripts.end() && !scripted->second.empty()) {
            Response out = scripted->second.front();
            scripted->second.pop_front();
            return out;
        }
        auto fixed = m_always.find(r.path);
        if (fixed != m_always.end())
            return fixed->second;
        const QJsonObject body = bodyOf(r);
        const std::string email = body.value("email").toString().toStdString();
        if (r.path == "/health")
            return json(200, {{"ok", true}});
        if (r.path == "/v1/auth/login") {
            auto it = m_users.find(email);
            // An unknown e-mail and a wrong password get the same code.
            if (it == m_users.end() || it->second.password != body.value("password").toString().toStdString())
                return error(401, "invalid_credentials");
            return json(200, sessionLocked(email));
        }
        if (r.path == "/v1/auth/register") {
            if (m_users.count(email))
                return error(409, "email_in_use");
            // Counts UTF-16 units: 11 are refused and 12 accepted. A taken e-mail is reported
            // first, whatever the password.
            if (body.value("password").toString().size() < 12)
                return error(400, "weak_password");
            m_users[email] = {body.value("password").toString().toStdString(), body.value("callsign").toString().toStdString()};
            return json(201, sessionLocked(email));
        }
        if (r.path == "/v1/auth/refresh") {
            auto it = m_tokens.find(body.value("sessionToken").toString().toStdString());
            if (it == m_tokens.end())
                return error(401, "not_signed_in");
            // Copied before the erase, which invalidates the iterator. The old token is gone and
            // the new one valid as soon as this runs, even when the answer itself is delayed.
            const std::string who = it->second;
            m_tokens.erase(it);
            Response out = json(200, {{"sessionToken", QString::fromStdString(newTokenLocked(who))}});
            out.delay = m_refreshDelay;
            return out;
        }
        if (r.path == "/v1/auth/logout") {
            // An unknown token is no error: signing out twice gives 200 both times.
            m_tokens.erase(body.value("sessionToken").toString().toStdString());
            return json(200, {});
        }
        if (r.path == "/v1/auth/oauth/providers")
            return json(200, {{"providers", QJsonArray{QJsonObject{{"id", "google"}, {"label", "Google"}}}}});
        if (r.path == "/v1/auth/oauth/start")
            return json(200, {{"authorizeUrl", QString::fromStdString(m_authorizeUrl)},
                              {"pollSecret", QStringLiteral("secret-") + body.value("provider").toString()}});
        if (r.path == "/v1/auth/oauth/poll") {
            // With a count of 2 the first two polls answer "pending" and the third completes.
            if (m_pendingPolls > 0) {
                --m_pendingPolls;
                return json(200, {{"status", "pending"}});
            }
            // Keeps the user when an earlier provider sign-in created it already.
            m_users.try_emplace("oauth@example.org", User{"", "Raven"});
            QJsonObject s = sessionLocked("oauth@example.org");
            s.insert("status", "complete");
            return json(200, s);
        }
        if (r.path == "/v1/sync/items" && r.method == "GET") {
            const std::string who = authorisedLocked(r);
            if (who.empty())
                return error(401, "not_signed_in");
            std::vector<Version> &feed = m_feeds[who];
            // A position past the end is cut back to it and gives an empty page. With 250 versions
            // and pages of 100, position 200 gives entries 200 to 249, the cursor for 250 and
            // "more" false.
            const size_t from = std::min(positionOf(r.query), feed.size());
            const size_t to = std::min(feed.size(), from + size_t(m_pageSize));
            QJsonArray items;
            for (size_t i = from; i < to; ++i) {
                QJsonObject o{{"id", QString::fromStdString(feed[i].id)}, {"updatedAt", double(feed[i].updatedAt)}};
                if (feed[i].deleted)
                    o.insert("deleted", true);
                else
                    o.insert("data", feed[i].data);
                items.append(o);
            }
            return json(200, {{"items", items}, {"cursor", QString::fromStdString(cursorText(to))}, {"more", to < feed.size()}});
        }
        if (r.path == "/v1/sync/items" && r.method == "POST") {
            const std::string who = authorisedLocked(r);
            if (who.empty())
                return error(401, "not_signed_in");
            std::vector<Version> &feed = m_feeds[who];
            QJsonArray results;
            for (const QJsonValue &v : body.value("items").toArray()) {
                const QJsonObject e = v.toObject();
                const std::string id = e.value("id").toString().toStdString();
                auto refusal = m_refusals.find(id);
                // A stale item is reported as ok but, unlike an accepted one, is not added to the
                // feed.
                if (refusal != m_refusals.end() && refusal->second == "\x01stale") {
                    results.append(QJsonObject{{"id", e.value("id")}, {"ok", true}, {"stale", true}});
                    continue;
                }
                if (refusal != m_refusals.end()) {
                    results.append(
                        QJsonObject{{"id", e.value("id")}, {"ok", false}, {"error", QString::fromStdString(refusal->second)}});
                    continue;
                }
                // Appended without comparing it with older versions of the same id, so the feed
                // may hold an id several times, in the order of arrival.
                feed.push_back(
                    {id, (long long)e.value("updatedAt").toDouble(), e.value("deleted").toBool(), e.value("data").toObject()});
                results.append(QJsonObject{{"id", e.value("id")}, {"ok", true}});
            }
            return json(200, {{"results", results}});
        }
        if (r.path == "/v1/sync/items/watch") {
            if (authorisedLocked(r).empty())
                return error(401, "not_signed_in");
            // Answers at once; a watch that waits has to be scripted with a delay or a stall.
            return json(200, m_watchBody);
        }
        return error(404, "not_found");
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    std::map<std::string, User> m_users;
    // Token to e-mail; a token is valid exactly as long as it has an entry here.
    std::map<std::string, std::string> m_tokens;
    std::map<std::string, std::deque<Response>> m_scripts;
    std::map<std::string, Response> m_always;
    std::map<std::string, std::string> m_refusals;
    std::map<std::string, std::vector<Version>> m_feeds;
    std::chrono::milliseconds m_refreshDelay{0};
    QJsonObject m_watchBody{{"changed", false}};
    std::string m_authorizeUrl = "https://accounts.example.org/authorize?x=1";
    int m_pendingPolls = 0;
    int m_pageSize = 100;
    int m_counter = 0;
    LoopbackHttpServer m_server; // last: stops before the state goes
};

} // namespace vesk::test
