#include "app/team/FoldedInbox.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <cmath>
#include <iterator>
#include <utility>

#include "links/cot/CotDrawing.h"
#include "links/cot/CotTime.h"

namespace vesk::app::team {

namespace {

QString text(const std::string &s) { return QString::fromStdString(s); }

// A text many contacts share (a colour, a platform, an endpoint, an
// affiliation), made once on this thread and shared from then on, so a
// crowd's records hold one copy of it rather than one a report. At most
// kSharedTexts of at most kMaxSharedBytes are kept, a text a peer sends
// anew only taking the place of the one it hashes to.
QString sharedText(const std::string &s)
{
    constexpr std::size_t kSharedTexts = 64;
    constexpr std::size_t kMaxSharedBytes = 64;
    if (s.empty() || s.size() > kMaxSharedBytes)
        return text(s);
    struct Entry {
        std::string key;
        QString value;
    };
    thread_local std::array<Entry, kSharedTexts> entries;
    Entry &entry = entries[std::hash<std::string>{}(s) % kSharedTexts];
    if (entry.value.isNull() || entry.key != s) {
        entry.key = s;
        entry.value = text(s);
    }
    return entry.value;
}

// round(x × 100) with halves away from zero, and "%".
QString percentText(double x)
{
    const double r = std::round(x * 100.0);
    return (std::isfinite(r) ? QString::number(qint64(std::clamp(r, -9e15, 9e15))) : QStringLiteral("0")) + QLatin1Char('%');
}

} // namespace

TakContact contactRecord(const vesk::links::cot::Detection &d, vesk::links::cot::Refusal &timing)
{
    // A report whose times cannot be read, is stale already or dated far
    // off the receipt is not live: a team member's is shown grey where it
    // was heard, any other not at all.
    timing = vesk::links::cot::checkLive(d);
    const bool live = timing == vesk::links::cot::Refusal::None;
    TakContact contact;
    contact.uid = text(d.uid);
    contact.name = text(vesk::links::cot::shownText(d.callsign.empty() ? d.uid : d.callsign));
    contact.latitude = d.lat;
    contact.longitude = d.lon;
    contact.lastSeenMs = d.receivedAt;
    const auto stale = vesk::links::cot::parseTime(d.staleText);
    contact.staleAtMs = !live ? d.receivedAt : stale ? *stale : d.receivedAt + 120000;
    const vesk::links::cot::DetectionStyle style = vesk::links::cot::affiliationColours(d.score, d.type, d.thresholds);
    contact.colour = sharedText(style.fill);
    contact.endpoint = sharedText(d.endpoint);
    contact.platform = sharedText(d.platform);
    contact.course = d.course;
    contact.isStale = !live;
    if (style.tier == "track") {
        contact.isTrack = true;
        contact.colour = QStringLiteral("#00ffff");
        contact.label = d.affiliation == "friend" ? QStringLiteral("Team member") : sharedText(d.affiliation);
        return contact;
    }
    QStringList parts{QStringLiteral("Detection"), percentText(d.score)};
    if (d.thermal)
        parts << QStringLiteral("T:") + percentText(*d.thermal);
    if (d.arcface)
        parts << QStringLiteral("AF:") + percentText(*d.arcface);
    contact.label = parts.join(QStringLiteral(" · "));
    if (d.scoreOrigin == "remarks" && !d.thermal && !d.arcface && d.score >= 1.0 && d.remarks.empty())
        contact.label = QStringLiteral("Marker");
    contact.mediaUrl = d.media ? text(d.media->url) : QString();
    contact.sensor = d.source ? text(d.source->sensor) : QString();
    contact.score = d.score;
    return contact;
}

FoldedInbox::FoldedInbox() : FoldedInbox(Bounds{}) {}

FoldedInbox::FoldedInbox(Bounds bounds) : m_bounds(bounds) {}

void FoldedInbox::setWake(std::function<void()> wake)
{
    std::lock_guard lock(m_mutex);
    m_wake = std::move(wake);
}

void FoldedInbox::setFeedWanted(bool wanted)
{
    std::lock_guard lock(m_mutex);
    m_feedWanted = wanted;
    if (!wanted) {
        m_feed.clear();
        m_feedBytes = 0;
    }
}

bool FoldedInbox::feedWanted() const
{
    std::lock_guard lock(m_mutex);
    return m_feedWanted;
}

void FoldedInbox::put(const QByteArray &bytes, std::optional<vesk::links::cot::Event> event, bool offEarth)
{
    // The checks and the record are made before the lock: the owner's
    // thread never waits for them.
    const std::size_t size = std::size_t(bytes.size());
    std::optional<TakContact> contact;
    vesk::links::cot::Refusal refusal = vesk::links::cot::Refusal::None;
    bool settled = false;
    if (!event) {
        if (offEarth)
            refusal = vesk::links::cot::Refusal::Position;
        settled = true;
    } else if (refusal = vesk::links::cot::checkEvent(*event); refusal != vesk::links::cot::Refusal::None) {
        settled = true;
    } else if (const auto *d = std::get_if<vesk::links::cot::Detection>(&*event)) {
        if (d->uid.empty()) {
            settled = true;
        } else if (d->type != "t-x-vesk-review" && !vesk::links::cot::readDrawing(*d)) {
            contact = contactRecord(*d, refusal);
            // One not live is stored only for a team member (grey).
            settled = contact->isStale && !contact->isTrack;
        }
    }
    std::unique_lock lock(m_mutex);
    if (m_feedWanted)
        putFeed(bytes);
    m_refusals.add(refusal);
    if (settled)
        ++m_settled;
    else if (contact)
        putContact(std::move(*contact), size);
    else
        putEvent(std::move(*event), size);
    wakeOwner(lock);
}

void FoldedInbox::putContact(TakContact contact, std::size_t bytes)
{
    auto [latest, added] = m_latest.tryEmplace(contact.uid);
    // A mark at or before the last taken entry is of one taken: the uid
    // waits anew.
    const bool waits = !added && latest->seq > m_taken;
    if (waits && latest->seq > m_barrier) {
        // Nothing came after the waiting record: the newest replaces it.
        Item &item = latest->entry->item;
        m_bytes = m_bytes - item.bytes + bytes;
        item.bytes = bytes;
        item.contact = std::move(contact);
        ++item.events;
        ++m_folded;
        return;
    }
    if (waits)
        ++m_superseded;
    Entry &entry = append(bytes);
    entry.item.contact = std::move(contact);
    *latest = Latest{entry.seq, &entry};
    enforceBounds();
    forgetTaken();
}

FoldedInbox::Entry &FoldedInbox::append(std::size_t bytes)
{
    Entry &entry = m_queue.emplace_back();
    entry.seq = m_nextSeq++;
    entry.item.bytes = bytes;
    m_bytes += bytes;
    return entry;
}

void FoldedInbox::forgetTaken()
{
    // The marks of taken uids are let go here, on the putting thread, once
    // they outnumber what waits: the owner's take never looks them up.
    if (m_latest.size() <= 2 * m_queue.size() + kSlackMarks)
        return;
    m_latest.eraseIf([this](const Latest &latest) { return latest.seq <= m_taken; });
}

void FoldedInbox::putEvent(vesk::links::cot::Event event, std::size_t bytes)
{
    Entry &entry = append(bytes);
    entry.item.event = std::make_unique<vesk::links::cot::Event>(std::move(event));
    m_barrier = entry.seq;
    enforceBounds();
}

void FoldedInbox::putFeed(const QByteArray &bytes)
{
    m_feed.push_back(bytes);
    m_feedBytes += std::size_t(bytes.size());
    while (m_feed.size() > 1 && (m_feed.size() > m_bounds.feed || m_feedBytes > m_bounds.feedBytes)) {
        m_feedBytes -= std::size_t(m_feed.front().size());
        m_feed.pop_front();
        ++m_drops.feed;
    }
}

void FoldedInbox::enforceBounds()
{
    const auto over = [this] { return m_queue.size() > m_bounds.items || m_bytes > m_bounds.bytes; };
    if (!over())
        return;
    if (m_superseded > 0)
        dropOlderPositions();
    while (m_queue.size() > 1 && over()) {
        m_drops.items += m_queue.front().item.events;
        popFront();
    }
}

void FoldedInbox::dropOlderPositions()
{
    std::deque<Entry> kept;
    for (Entry &entry : m_queue) {
        const bool older = entry.item.contact && m_latest.find(entry.item.contact->uid)->seq != entry.seq;
        if (older) {
            m_bytes -= entry.item.bytes;
            m_drops.items += entry.item.events;
            m_drops.olderPositions += entry.item.events;
        } else {
            kept.push_back(std::move(entry));
        }
    }
    m_queue = std::move(kept);
    m_superseded = 0;
    // The entries moved: none is replaced in place from here on, and each
    // uid's newest points at its new place only after it is heard again.
    m_barrier = m_nextSeq - 1;
}

void FoldedInbox::popFront()
{
    // Taken as far as the marks go; the count of older positions may now
    // be high, which costs at most one sweep that finds fewer.
    m_taken = m_queue.front().seq;
    m_bytes -= m_queue.front().item.bytes;
    m_queue.pop_front();
}

void FoldedInbox::wakeOwner(std::unique_lock<std::mutex> &lock)
{
    if (m_woken || !m_wake)
        return;
    m_woken = true;
    const std::function<void()> wake = m_wake;
    lock.unlock();
    wake();
}

FoldedInbox::Taken FoldedInbox::take(std::size_t maxItems)
{
    Taken taken;
    std::lock_guard lock(m_mutex);
    const std::size_t n = std::min(maxItems, m_queue.size());
    taken.items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Item item = std::move(m_queue.front().item);
        popFront();
        taken.items.push_back(std::move(item));
    }
    taken.feed.assign(std::make_move_iterator(m_feed.begin()), std::make_move_iterator(m_feed.end()));
    m_feed.clear();
    m_feedBytes = 0;
    taken.refusals = std::exchange(m_refusals, TeamModel::Refusals{});
    taken.settled = std::exchange(m_settled, 0);
    taken.more = !m_queue.empty();
    if (!taken.more) {
        m_woken = false;
        m_superseded = 0;
    }
    return taken;
}

void FoldedInbox::clear()
{
    std::lock_guard lock(m_mutex);
    m_queue.clear();
    m_latest.clear();
    m_bytes = 0;
    m_superseded = 0;
    m_barrier = m_nextSeq - 1;
    m_taken = m_barrier;
    m_feed.clear();
    m_feedBytes = 0;
    m_refusals = {};
    m_settled = 0;
    m_woken = false;
}

FoldedInbox::Drops FoldedInbox::takeDrops()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_drops, Drops{});
}

std::uint64_t FoldedInbox::folded() const
{
    std::lock_guard lock(m_mutex);
    return m_folded;
}

std::size_t FoldedInbox::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

} // namespace vesk::app::team
