/*
 * Cuts a byte stream, delivered in pieces of any size, into frames and queues the events decoded
 * from them. feed() appends to the buffer and scans it from the front, and whatever it cannot
 * finish stays for the next call; takeEvents() empties the queue. frameToRadio() builds the same
 * framing for the other direction.
 */
#include "links/meshtastic/FrameReader.h"

#include "links/meshtastic/FromRadio.h"

namespace vesk::links::meshtastic {

namespace {
constexpr uint8_t kStart1 = 0x94;
constexpr uint8_t kStart2 = 0xC3;
} // namespace

void FrameReader::feed(const uint8_t *data, size_t size)
{
    if (size > 0)
        m_buffer.insert(m_buffer.end(), data, data + size);
    const size_t n = m_buffer.size();
    size_t p = 0;
    while (true) {
        while (p < n && m_buffer[p] != kStart1) {
            ++p;
            ++m_skipped;
        }
        if (n - p < 2)
            break;
        // Only one byte is dropped, so in 0x94 0x94 0xC3 the second 0x94 still starts a frame.
        if (m_buffer[p + 1] != kStart2) {
            ++p;
            ++m_skipped;
            continue;
        }
        if (n - p < 4)
            break;
        // High byte first: 0x01 0x2C gives 1 * 256 + 44 = 300.
        const size_t length = static_cast<size_t>(m_buffer[p + 2]) * 256 + m_buffer[p + 3];
        if (length > kMaxFramePayload) {
            ++p;
            ++m_skipped;
            continue;
        }
        if (n - p < 4 + length)
            break;
        const std::vector<uint8_t> payload(m_buffer.begin() + static_cast<std::ptrdiff_t>(p + 4),
                                           m_buffer.begin() + static_cast<std::ptrdiff_t>(p + 4 + length));
        if (auto event = decodeFromRadio(payload))
            m_events.push_back(std::move(*event));
        p += 4 + length;
    }
    // Erased once after the loop, which keeps `p` and `n` valid during the scan.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(p));
}

std::vector<Event> FrameReader::takeEvents()
{
    std::vector<Event> out;
    out.swap(m_events);
    return out;
}

void FrameReader::clear()
{
    m_buffer.clear();
    m_events.clear();
    m_skipped = 0;
}

std::vector<uint8_t> frameToRadio(const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> out;
    out.reserve(payload.size() + 4);
    out.push_back(kStart1);
    out.push_back(kStart2);
    out.push_back(static_cast<uint8_t>((payload.size() >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

} // namespace vesk::links::meshtastic
