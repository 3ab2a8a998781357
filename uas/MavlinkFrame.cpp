/*
 * Cuts checked MAVLink frames out of a received byte stream and builds outgoing MAVLink 2 frames.
 * Both directions share the checksum steps and the message table: the checksum covers everything
 * after the start byte to the end of the payload, then one extra byte looked up by message id. The
 * parser keeps unfinished bytes between feed calls and collects finished frames until takeFrames
 * empties the list. The encoder's only lasting state is the caller's MavlinkSender.
 */
#include "uas/MavlinkFrame.h"

#include <algorithm>

namespace vesk::uas {

uint16_t mavlinkCrcAccumulate(uint8_t byte, uint16_t crc)
{
    // From 0xFFFF, byte 0 makes tmp 0xFF here and 0x0F on the next line, and the step returns
    // 0x0F87. The casts hold tmp to 8 bits, so bits shifted out at the top cannot leak into the
    // result.
    uint8_t tmp = static_cast<uint8_t>(byte ^ static_cast<uint8_t>(crc & 0xFF));
    tmp = static_cast<uint8_t>(tmp ^ static_cast<uint8_t>(tmp << 4));
    return static_cast<uint16_t>((crc >> 8) ^ (static_cast<uint16_t>(tmp) << 8) ^ (static_cast<uint16_t>(tmp) << 3) ^ (tmp >> 4));
}

uint16_t mavlinkCrc(const uint8_t *data, size_t count, uint16_t start)
{
    uint16_t crc = start;
    for (size_t i = 0; i < count; ++i)
        crc = mavlinkCrcAccumulate(data[i], crc);
    return crc;
}

const std::map<uint32_t, MavlinkTableEntry> &mavlinkMessageTable()
{
    // Ids the station only sends belong here as well, since the encoder takes their extra checksum
    // byte from this table.
    static const std::map<uint32_t, MavlinkTableEntry> table = {
        {0, {50, 9}},   {1, {124, 43}},   {2, {137, 12}},  {43, {132, 3}},  {24, {24, 52}},  {30, {39, 28}},   {33, {104, 28}},
        {40, {230, 5}}, {41, {28, 4}},    {42, {28, 6}},   {44, {221, 5}},  {45, {232, 3}},  {46, {11, 2}},    {47, {153, 4}},
        {51, {196, 5}}, {66, {148, 6}},   {73, {38, 38}},  {74, {20, 20}},  {75, {158, 35}}, {76, {152, 33}},  {77, {143, 10}},
        {86, {5, 53}},  {242, {104, 60}}, {245, {130, 2}}, {253, {83, 54}}, {265, {26, 20}}, {285, {137, 49}},
    };
    return table;
}

std::pair<uint8_t, bool> mavlinkCrcExtra(uint32_t id)
{
    const auto &table = mavlinkMessageTable();
    const auto it = table.find(id);
    if (it == table.end())
        return {0, false};
    return {it->second.crcExtra, true};
}

uint8_t mavlinkPayloadLength(uint32_t id)
{
    const auto &table = mavlinkMessageTable();
    const auto it = table.find(id);
    return it == table.end() ? 0 : it->second.length;
}

void MavlinkParser::feed(const char *bytes, size_t count)
{
    if (count > 0)
        m_buffer.insert(m_buffer.end(), reinterpret_cast<const uint8_t *>(bytes),
                        reinterpret_cast<const uint8_t *>(bytes) + count);
    const auto &table = mavlinkMessageTable();
    const uint8_t *b = m_buffer.data();
    const size_t size = m_buffer.size();
    size_t i = 0;
    // Lengths are compared with size - i before a frame is read or skipped, so i never passes size
    // and the subtraction cannot wrap.
    while (i < size) {
        const uint8_t start = b[i];
        if (start != 0xFD && start != 0xFE) {
            ++i;
            continue;
        }
        const bool v2 = start == 0xFD;
        const size_t h = v2 ? 10 : 6;
        if (size - i < h)
            break;
        const uint8_t incompat = v2 ? b[i + 2] : 0;
        if (incompat & ~0x01) {
            ++i;
            continue;
        }
        const size_t n = b[i + 1];
        // A signed frame carries 13 signature bytes after its 2 checksum bytes.
        const size_t t = (v2 && (incompat & 0x01)) ? 15 : 2;
        // A frame cut off by the end of the buffer stays there and is scanned again from its start
        // byte on the next feed.
        if (size - i < h + n + t)
            break;
        MavlinkFrame frame;
        frame.version = v2 ? 2 : 1;
        frame.payloadLength = n;
        if (v2) {
            frame.sequence = b[i + 4];
            frame.systemId = b[i + 5];
            frame.componentId = b[i + 6];
            frame.messageId = uint32_t(b[i + 7]) | (uint32_t(b[i + 8]) << 8) | (uint32_t(b[i + 9]) << 16);
        } else {
            frame.sequence = b[i + 2];
            frame.systemId = b[i + 3];
            frame.componentId = b[i + 4];
            frame.messageId = b[i + 5];
        }
        const auto it = table.find(frame.messageId);
        if (it == table.end()) {
            // Without the extra byte the checksum cannot be verified, so the frame is skipped by
            // its declared length.
            i += h + n + t;
            continue;
        }
        uint16_t crc = mavlinkCrc(b + i + 1, h - 1 + n);
        crc = mavlinkCrcAccumulate(it->second.crcExtra, crc);
        const uint16_t sent = uint16_t(b[i + h + n]) | (uint16_t(b[i + h + n + 1]) << 8);
        if (crc != sent) {
            // The start value may have been a byte inside other data, so the scan moves one byte
            // and can still find a real frame within the rejected span.
            ++i;
            continue;
        }
        // payloadLength keeps the received count: a 3-byte payload of id 77 grows to 10 bytes here
        // but still reports 3. A payload longer than the table's length is kept whole.
        frame.payload.reserve(std::max<size_t>(n, it->second.length));
        frame.payload.assign(b + i + h, b + i + h + n);
        if (frame.payload.size() < it->second.length)
            frame.payload.resize(it->second.length, 0);
        m_frames.push_back(std::move(frame));
        i += h + n + t;
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(std::min(i, size)));
    if (m_buffer.size() > maxBuffered)
        m_buffer.clear();
}

std::vector<MavlinkFrame> MavlinkParser::takeFrames()
{
    std::vector<MavlinkFrame> out;
    out.swap(m_frames);
    return out;
}

std::vector<uint8_t> mavlinkEncodeV2(MavlinkSender &sender, uint32_t id, const std::vector<uint8_t> &payload)
{
    size_t n = std::min<size_t>(payload.size(), 255);
    // The payload {1, 1, 0} goes out as two bytes and {0, 0} as one; an empty payload stays empty.
    while (n > 1 && payload[n - 1] == 0)
        --n;
    std::vector<uint8_t> frame;
    frame.reserve(n + 12);
    frame.push_back(0xFD);
    frame.push_back(static_cast<uint8_t>(n));
    frame.push_back(0);
    frame.push_back(0);
    frame.push_back(sender.sequence);
    sender.sequence = static_cast<uint8_t>(sender.sequence + 1);
    frame.push_back(sender.systemId);
    frame.push_back(sender.componentId);
    frame.push_back(static_cast<uint8_t>(id & 0xFF));
    frame.push_back(static_cast<uint8_t>((id >> 8) & 0xFF));
    frame.push_back(static_cast<uint8_t>((id >> 16) & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n));
    uint16_t crc = mavlinkCrc(frame.data() + 1, frame.size() - 1);
    crc = mavlinkCrcAccumulate(mavlinkCrcExtra(id).first, crc);
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

} // namespace vesk::uas
