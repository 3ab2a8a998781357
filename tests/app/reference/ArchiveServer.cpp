/*
 * Serves an in-memory PMTiles archive over loopback HTTP and builds tiny archives byte by byte.
 * Each request goes through answer(), which picks a reply by the current mode and leaves range
 * handling to rangeAnswer(). A mutex guards the archive bytes, since they can be replaced between
 * requests. chainedArchive() lays out the sections and has headerBytes() encode their offsets.
 */
#include "tests/app/reference/ArchiveServer.h"

#include "style/pmtiles/PmTilesWriter.h"
#include "style/pmtiles/TileId.h"

#include <charconv>
#include <cstring>

namespace vesk::test::reference {

ArchiveServer::ArchiveServer(std::string archive) : m_archive(std::move(archive))
{
    // The handler captures this, so the object must stay at its address for as long as the server
    // can call it.
    m_server = std::make_unique<LoopbackHttpServer>([this](const LoopbackHttpServer::Request &r) { return answer(r); });
}

void ArchiveServer::setArchive(std::string archive)
{
    std::lock_guard lock(m_mutex);
    m_archive = std::move(archive);
}

QString ArchiveServer::url() const { return QString::fromStdString(m_server->url("/data/pois.pmtiles")); }

LoopbackHttpServer::Response ArchiveServer::answer(const LoopbackHttpServer::Request &request)
{
    // Held until the reply is built, so a body comes wholly from one archive even if setArchive()
    // is called meanwhile.
    std::lock_guard lock(m_mutex);
    LoopbackHttpServer::Response response;
    if (m_mode == Mode::Fail) {
        response.status = 503;
        return response;
    }
    if (m_mode == Mode::IgnoreRange) {
        response.body = m_archive;
        return response;
    }
    return rangeAnswer(m_archive, request);
}

LoopbackHttpServer::Response rangeAnswer(const std::string &archive, const LoopbackHttpServer::Request &request)
{
    LoopbackHttpServer::Response response;
    const auto range = request.headers.find("range");
    if (range == request.headers.end()) {
        response.body = archive;
        return response;
    }
    // "bytes=first-last"
    const std::string &text = range->second;
    std::uint64_t first = 0, last = 0;
    const char *p = text.data() + 6, *end = text.data() + text.size();
    auto a = std::from_chars(p, end, first);
    auto b = std::from_chars(a.ptr + 1, end, last);
    // Refusing a start at or past the end also covers an empty archive, so the size() - 1 below
    // can't wrap around.
    if (text.rfind("bytes=", 0) != 0 || a.ec != std::errc() || b.ec != std::errc() || first >= archive.size()) {
        response.status = 416;
        return response;
    }
    // An end past the file is clamped: for 10 bytes, "bytes=4-99" gives last = 9, a 6-byte body
    // and "bytes 4-9/10".
    last = std::min<std::uint64_t>(last, archive.size() - 1);
    response.status = 206;
    response.body = archive.substr(first, last - first + 1);
    response.headers.push_back(
        {"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(archive.size())});
    return response;
}

std::string headerBytes(const HeaderFields &f)
{
    std::string h(127, '\0');
    std::memcpy(h.data(), "PMTiles", 7);
    h[7] = 3;
    // Writes 64 bits little-endian whatever the host's byte order: 16384 (0x4000) becomes 00 40
    // and six zero bytes.
    const auto put = [&](std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            h[at + i] = char((v >> (8 * i)) & 0xff);
    };
    put(8, f.rootOffset);
    put(16, f.rootLength);
    // Zero metadata offset and length; the tile counts at 72 to 95 also stay zero, which PMTiles
    // reads as unknown.
    put(24, 0);
    put(32, 0);
    put(40, f.leafOffset);
    put(48, f.leafLength);
    put(56, f.tileDataOffset);
    put(64, f.tileDataLength);
    h[96] = 1;
    h[97] = char(f.internalCompression);
    h[98] = char(f.tileCompression);
    h[99] = char(f.tileType);
    h[100] = char(f.minZoom);
    h[101] = char(f.maxZoom);
    return h;
}

std::string chainedArchive(int z, int x, int y, const std::string &tile, int leafLevels)
{
    using vesk::style::DirectoryEntry;
    using vesk::style::PmTilesWriter;
    const std::uint64_t id = vesk::style::zxyToTileId(z, x, y);
    // Leaves are laid out deepest first, each pointing at the one before it.
    std::string leaves;
    // Run length 1 marks a tile entry, its offset counted from the start of the tile data.
    std::vector<DirectoryEntry> current{{id, 1, 0, tile.size()}};
    for (int level = 0; level < leafLevels; ++level) {
        const std::string encoded = PmTilesWriter::encodeDirectory(current);
        const std::uint64_t at = leaves.size();
        leaves += encoded;
        // Run length 0 marks a pointer to a leaf, its offset counted from the start of the leaf
        // section. With leafLevels = 2 the root points to the second leaf, which points to the
        // first, which holds the tile.
        current = {{id, 0, at, encoded.size()}};
    }
    const std::string root = PmTilesWriter::encodeDirectory(current);
    HeaderFields f;
    f.rootLength = root.size();
    f.leafOffset = 16384;
    f.leafLength = leaves.size();
    f.tileDataOffset = 16384 + leaves.size();
    f.tileDataLength = tile.size();
    f.minZoom = 0;
    f.maxZoom = z;
    std::string archive = headerBytes(f) + root;
    // Pads up to leafOffset; header and root together must fit in 16,384 bytes, or this would cut
    // the root short.
    archive.resize(16384, '\0');
    return archive + leaves + tile;
}

} // namespace vesk::test::reference
