#pragma once

// Received messages that wait to be handled: a first-in, first-out queue
// bounded by a count and a byte total, so a peer sending faster than the
// program can follow costs bounded memory and never delays what arrived
// last. The owner passes messages up in slices and logs what was dropped.
//
// A message may carry a key (a contact's uid): a keyed message replaces
// the state its key names, so an older one with the same key that still
// waits is superseded by the newer. Nothing is dropped while both bounds
// hold. When a message would pass either bound, the superseded messages go
// first, all of them at once (a contact's older positions; the newest
// message of each key always stays, in its place); only when that is not
// enough are the oldest waiting messages dropped. Both are counted.
//
// Costs: push and pop O(1) amortised (a hash of the key); the sweep of
// superseded messages O(n) in the queue, and it runs only at a bound, after
// which at least one message has gone.
//
// Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

namespace vesk::links::cot {

template <class Bytes>
class Inbox {
public:
    Inbox(std::size_t maxMessages, std::size_t maxBytes) : m_maxMessages(maxMessages), m_maxBytes(maxBytes) {}

    // Queues `message`; an empty key supersedes nothing and is never
    // superseded.
    void push(Bytes message, std::string key = {})
    {
        m_bytes += std::size_t(message.size());
        const std::uint64_t seq = m_nextSeq++;
        if (!key.empty()) {
            auto [at, added] = m_latest.try_emplace(key, seq);
            if (!added) {
                at->second = seq;
                ++m_superseded;
            }
        }
        m_queue.emplace_back(std::move(message), std::move(key), seq);
        if (!overBound())
            return;
        if (m_superseded > 0)
            dropSuperseded();
        while (m_queue.size() > 1 && overBound()) {
            forget(m_queue.front());
            m_bytes -= std::size_t(m_queue.front().message.size());
            m_queue.pop_front();
            ++m_dropped;
        }
    }
    bool empty() const { return m_queue.empty(); }
    std::size_t size() const { return m_queue.size(); }
    std::size_t bytes() const { return m_bytes; }
    // How many waiting messages a newer one with their key supersedes.
    std::size_t superseded() const { return m_superseded; }
    Bytes pop()
    {
        Entry &entry = m_queue.front();
        Bytes message = std::move(entry.message);
        m_bytes -= std::size_t(message.size());
        forget(entry);
        m_queue.pop_front();
        return message;
    }
    void clear()
    {
        m_queue.clear();
        m_latest.clear();
        m_superseded = 0;
        m_bytes = 0;
    }
    // Messages dropped since the last call (superseded and oldest alike),
    // then zero.
    std::uint64_t takeDropped() { return std::exchange(m_dropped, 0) + std::exchange(m_droppedSuperseded, 0); }
    // The messages dropped since the last answer that was not 0, when at
    // least `gapMs` have passed since then (or none was given yet): what
    // the owner logs, at most once per gap. 0 otherwise. How many of them
    // were superseded ones is `loggedSuperseded` after it.
    std::uint64_t dropsToLog(std::int64_t nowMs, std::int64_t gapMs)
    {
        m_unlogged += m_dropped + m_droppedSuperseded;
        m_unloggedSuperseded += m_droppedSuperseded;
        m_dropped = 0;
        m_droppedSuperseded = 0;
        if (m_unlogged == 0 || (m_loggedAtMs != 0 && nowMs - m_loggedAtMs < gapMs))
            return 0;
        m_loggedAtMs = nowMs;
        m_loggedSuperseded = std::exchange(m_unloggedSuperseded, 0);
        return std::exchange(m_unlogged, 0);
    }
    std::uint64_t loggedSuperseded() const { return m_loggedSuperseded; }
    // Dropped messages not yet handed to the log, and when the gap since the
    // last answer (`gapMs` long) lets them be.
    std::uint64_t pendingLog() const { return m_unlogged + m_dropped + m_droppedSuperseded; }
    std::int64_t logDueMs(std::int64_t gapMs) const { return m_loggedAtMs == 0 ? 0 : m_loggedAtMs + gapMs; }
    std::size_t maxMessages() const { return m_maxMessages; }

private:
    struct Entry {
        Bytes message;
        std::string key;
        std::uint64_t seq = 0;
    };
    bool overBound() const { return m_queue.size() > m_maxMessages || m_bytes > m_maxBytes; }
    bool isSuperseded(const Entry &entry) const
    {
        if (entry.key.empty())
            return false;
        const auto at = m_latest.find(entry.key);
        return at != m_latest.end() && at->second != entry.seq;
    }
    // An entry leaves the queue: its key is free when it was the newest.
    void forget(const Entry &entry)
    {
        if (entry.key.empty())
            return;
        const auto at = m_latest.find(entry.key);
        if (at == m_latest.end())
            return;
        if (at->second == entry.seq)
            m_latest.erase(at);
        else
            --m_superseded;
    }
    void dropSuperseded()
    {
        std::deque<Entry> kept;
        for (Entry &entry : m_queue) {
            if (isSuperseded(entry)) {
                m_bytes -= std::size_t(entry.message.size());
                ++m_droppedSuperseded;
            } else {
                kept.push_back(std::move(entry));
            }
        }
        m_queue = std::move(kept);
        m_superseded = 0;
    }

    std::deque<Entry> m_queue;
    // Each waiting key's newest message.
    std::unordered_map<std::string, std::uint64_t> m_latest;
    std::size_t m_maxMessages;
    std::size_t m_maxBytes;
    std::size_t m_bytes = 0;
    std::size_t m_superseded = 0;
    std::uint64_t m_nextSeq = 0;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_droppedSuperseded = 0;
    std::uint64_t m_unlogged = 0;
    std::uint64_t m_unloggedSuperseded = 0;
    std::uint64_t m_loggedSuperseded = 0;
    std::int64_t m_loggedAtMs = 0;
};

} // namespace vesk::links::cot
