#pragma once

// Received messages that wait to be handled: a first-in, first-out queue
// bounded by a count and a byte total. When a message would pass either
// bound the oldest waiting ones are dropped and counted (a newer report of
// the same sender follows), so a peer sending faster than the program can
// follow costs bounded memory and never delays what arrived last. The
// owner passes messages up in slices and logs what was dropped.
//
// Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace vesk::links::cot {

template <class Bytes>
class Inbox {
public:
    Inbox(std::size_t maxMessages, std::size_t maxBytes) : m_maxMessages(maxMessages), m_maxBytes(maxBytes) {}

    void push(Bytes message)
    {
        m_bytes += std::size_t(message.size());
        m_queue.push_back(std::move(message));
        while (m_queue.size() > 1 && (m_queue.size() > m_maxMessages || m_bytes > m_maxBytes)) {
            m_bytes -= std::size_t(m_queue.front().size());
            m_queue.pop_front();
            ++m_dropped;
        }
    }
    bool empty() const { return m_queue.empty(); }
    std::size_t size() const { return m_queue.size(); }
    std::size_t bytes() const { return m_bytes; }
    Bytes pop()
    {
        Bytes message = std::move(m_queue.front());
        m_queue.pop_front();
        m_bytes -= std::size_t(message.size());
        return message;
    }
    void clear()
    {
        m_queue.clear();
        m_bytes = 0;
    }
    // Messages dropped since the last call, then zero.
    std::uint64_t takeDropped() { return std::exchange(m_dropped, 0); }
    // The messages dropped since the last answer that was not 0, when at
    // least `gapMs` have passed since then (or none was given yet): what
    // the owner logs, at most once per gap. 0 otherwise.
    std::uint64_t dropsToLog(std::int64_t nowMs, std::int64_t gapMs)
    {
        m_unlogged += takeDropped();
        if (m_unlogged == 0 || (m_loggedAtMs != 0 && nowMs - m_loggedAtMs < gapMs))
            return 0;
        m_loggedAtMs = nowMs;
        return std::exchange(m_unlogged, 0);
    }
    std::size_t maxMessages() const { return m_maxMessages; }

private:
    std::deque<Bytes> m_queue;
    std::size_t m_maxMessages;
    std::size_t m_maxBytes;
    std::size_t m_bytes = 0;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_unlogged = 0;
    std::int64_t m_loggedAtMs = 0;
};

} // namespace vesk::links::cot
