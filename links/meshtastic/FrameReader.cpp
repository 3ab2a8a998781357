#include "links/meshtastic/FrameReader.h"

#include "links/meshtastic/FromRadio.h"

namespace vesk::meshtastic {

namespace {
constexpr uint8_t kStart1 = 0x94;
constexpr uint8_t kStart2 = 0xC3;
} // namespace

void FrameReader::feed(const uint8_t *data, size_t size)
{
    if (size > 0)
        buffer_.insert(buffer_.end(), data, data + size);
    const size_t n = buffer_.size();
    size_t p = 0;
    while (true) {
        while (p < n && buffer_[p] != kStart1) {
            ++p;
            ++skipped_;
        }
        if (n - p < 2)
            break;
        if (buffer_[p + 1] != kStart2) {
            ++p;
            ++skipped_;
            continue;
        }
        if (n - p < 4)
            break;
        const size_t length = static_cast<size_t>(buffer_[p + 2]) * 256 + buffer_[p + 3];
        if (length > kMaxFramePayload) {
            ++p;
            ++skipped_;
            continue;
        }
        if (n - p < 4 + length)
            break;
        const std::vector<uint8_t> payload(buffer_.begin() + static_cast<std::ptrdiff_t>(p + 4),
                                           buffer_.begin() + static_cast<std::ptrdiff_t>(p + 4 + length));
        if (auto event = decodeFromRadio(payload))
            events_.push_back(std::move(*event));
        p += 4 + length;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(p));
}

std::vector<Event> FrameReader::takeEvents()
{
    std::vector<Event> out;
    out.swap(events_);
    return out;
}

void FrameReader::clear()
{
    buffer_.clear();
    events_.clear();
    skipped_ = 0;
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

} // namespace vesk::meshtastic
