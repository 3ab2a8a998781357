/*
 * Works out what a sync pass should apply, delete or send, by comparing three views of an item:
 * the last agreed version in the State, the local item and the pulled one. Content hashes tell
 * whether an item's text changed, and millisecond times tell which version is newer. merge handles
 * pulled pages and records deletions itself, while the collect functions only read the State and
 * append uploads. The State is turned to JSON bytes and back, so the agreed versions can outlive
 * the process.
 */
#include "app/account/AccountItemsState.h"

#include "base/BoundedJson.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

namespace vesk::app::account::accountitems {

namespace {

constexpr int64_t kFutureSlackMs = 60000;

// Digits come out lowest first and are reversed at the end: 71 gives "z", then "1", so "1z". The
// do loop makes 0 give "0" instead of an empty string.
std::string base36(uint32_t value)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    do {
        out.push_back(digits[value % 36]);
        value /= 36;
    } while (value);
    std::reverse(out.begin(), out.end());
    return out;
}

} // namespace

// The result is stored in the record and compared later, so a change to this format would make
// unchanged items look edited and send them again. It is never empty, so it always differs from
// the empty hash of a deletion.
std::string contentHash(const std::string &text)
{
    const QString units = QString::fromUtf8(text.data(), qsizetype(text.size()));
    uint32_t h = 2166136261u;
    for (const QChar c : units) {
        h ^= c.unicode();
        h *= 16777619u;
    }
    return base36(h) + ":" + std::to_string(units.size());
}

void State::merge(const std::vector<Remote> &remotes, const std::function<const Local *(const std::string &)> &local,
                  std::vector<Remote> &toApply, std::vector<std::string> &toDelete)
{
    for (const Remote &r : remotes) {
        const auto k = known.find(r.id);
        // An equal time counts as already agreed, so pulling the same page again changes nothing.
        if (k != known.end() && k->second.updatedAt >= r.updatedAt)
            continue;
        const Local *l = local ? local(r.id) : nullptr;
        // A newer local edit survives: with known 100, remote 200 and local 300 with changed text,
        // the remote is skipped and collectItemPushes can send the local one. Without a known
        // entry there is no agreed text to compare, so the pulled version is taken.
        if (l && k != known.end() && l->updatedAt > r.updatedAt && contentHash(l->json) != k->second.hash)
            continue;
        if (r.deleted) {
            toDelete.push_back(r.id);
            known[r.id] = Known{r.updatedAt, {}, true};
        } else if (r.data.is_object()) {
            toApply.push_back(r);
        }
    }
}

void collectItemPushes(const State &state, const std::vector<Local> &locals, std::size_t from, std::size_t to, int64_t now,
                       std::vector<Push> &out)
{
    const int64_t latest = now + kFutureSlackMs;
    for (std::size_t i = from; i < to && i < locals.size(); ++i) {
        const Local &l = locals[i];
        std::string h = contentHash(l.json);
        const auto k = state.known.find(l.id);
        int64_t t = 0;
        if (k == state.known.end()) {
            const auto held = state.held.find(l.id);
            // A held item is skipped only while its hash is the same; once edited it goes out like
            // a new one.
            if (held != state.held.end() && held->second == h)
                continue;
            t = std::max<int64_t>(l.updatedAt, 1);
        } else if (!k->second.dead) {
            if (k->second.hash == h)
                continue;
            // The time must pass the agreed one even if this clock runs behind: known 500 and
            // local 400 give 501.
            t = std::max(l.updatedAt, k->second.updatedAt + 1);
        } else {
            // An item present after an agreed deletion is sent only if it is strictly newer than
            // that deletion.
            if (l.updatedAt <= k->second.updatedAt)
                continue;
            t = l.updatedAt;
        }
        out.push_back(Push{l.id, std::min(t, latest), l.json, std::move(h), false});
    }
}

void collectDeletionPushes(const State &state, const std::vector<Local> &locals, int64_t now, const Tombstones &tombstones,
                           std::vector<Push> &out)
{
    if (tombstones.empty())
        return;
    const int64_t latest = now + kFutureSlackMs;
    // The set holds views into the ids of locals, which must stay unchanged while it is in use.
    std::unordered_set<std::string_view> present;
    present.reserve(locals.size());
    for (const Local &l : locals)
        present.insert(l.id);
    for (const auto &[id, time] : tombstones) {
        // An id that is present again is left to collectItemPushes, so its old tombstone is not
        // sent.
        if (time <= 0 || present.count(id) != 0)
            continue;
        const auto k = state.known.find(id);
        // With a known entry the tombstone must be newer than the agreed version; without one,
        // only a held id blocks it.
        if (k != state.known.end() ? k->second.updatedAt >= time : state.held.count(id) != 0)
            continue;
        out.push_back(Push{id, std::min(time, latest), {}, {}, true});
    }
}

std::vector<Push> collectPushes(const State &state, const std::vector<Local> &locals, int64_t now, const Tombstones &tombstones)
{
    std::vector<Push> out;
    collectItemPushes(state, locals, 0, locals.size(), now, out);
    collectDeletionPushes(state, locals, now, tombstones, out);
    return out;
}

QByteArray stateToBytes(const State &state)
{
    QJsonObject known;
    for (const auto &[id, k] : state.known) {
        // JSON numbers are doubles, exact for whole numbers up to 2^53, far above present
        // millisecond times.
        QJsonObject entry{{QStringLiteral("v"), double(k.updatedAt)}, {QStringLiteral("h"), QString::fromStdString(k.hash)}};
        if (k.dead)
            entry.insert(QStringLiteral("dead"), true);
        known.insert(QString::fromStdString(id), entry);
    }
    QJsonObject root{{QStringLiteral("user"), QString::fromStdString(state.user)},
                     {QStringLiteral("cursor"), QString::fromStdString(state.cursor)},
                     {QStringLiteral("known"), known}};
    if (!state.held.empty()) {
        QJsonObject held;
        for (const auto &[id, hash] : state.held)
            held.insert(QString::fromStdString(id), QString::fromStdString(hash));
        root.insert(QStringLiteral("held"), held);
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

State stateFromBytes(const QByteArray &bytes)
{
    State state;
    // The depth is checked before parsing, and text nested too deeply gives the initial State.
    if (!base::jsonNestingWithin(std::string_view(bytes.constData(), size_t(bytes.size()))))
        return state;
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    state.user = root.value(QLatin1String("user")).toString().toStdString();
    const QJsonValue cursor = root.value(QLatin1String("cursor"));
    // Anything but a string keeps the initial cursor "0" instead of replacing it with an empty
    // one.
    if (cursor.isString())
        state.cursor = cursor.toString().toStdString();
    const QJsonObject known = root.value(QLatin1String("known")).toObject();
    for (auto it = known.begin(); it != known.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        Known k;
        const double v = entry.value(QLatin1String("v")).toDouble();
        // Converting a double outside the int64_t range is undefined in C++, so such values become
        // 0, and a pulled version with a positive time then counts as newer.
        k.updatedAt = std::isfinite(v) && std::abs(v) < 9.2e18 ? int64_t(v) : 0;
        k.hash = entry.value(QLatin1String("h")).toString().toStdString();
        k.dead = entry.value(QLatin1String("dead")).toBool();
        state.known.emplace(it.key().toStdString(), std::move(k));
    }
    const QJsonObject held = root.value(QLatin1String("held")).toObject();
    for (auto it = held.begin(); it != held.end(); ++it)
        state.held.emplace(it.key().toStdString(), it.value().toString().toStdString());
    return state;
}

} // namespace vesk::app::account::accountitems
