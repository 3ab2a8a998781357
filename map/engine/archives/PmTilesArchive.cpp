#include "map/engine/archives/PmTilesArchive.h"

#include "base/MappedFile.h"
#include "map/engine/io/Gunzip.h"
#include "style/pmtiles/PmTilesHeader.h"
#include "style/pmtiles/TileId.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::map::engine {

struct PmTilesArchive::Reader {
    int fd = -1;                               // read with pread only, so the position is never shared
    std::unique_ptr<base::MappedFile> mapped;  // the file's readable bytes; none: read with pread
    std::atomic<bool> mappingLostPages{false}; // set once: the file was cut short since it was mapped
    mutable std::mutex cacheMutex;             // guards the two members below
    std::map<uint64_t, Directory> directoryCache;
    std::size_t cachedBytes = 0;

    ~Reader()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

PmTilesArchive::PmTilesArchive() : io(std::make_unique<Reader>()) {}
PmTilesArchive::~PmTilesArchive() = default;

namespace {

constexpr int kMaxMetadataDepth = 64;

std::filesystem::path pathFromUtf8(const std::string &path)
{
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string quoted(const std::string &path) { return "\"" + path + "\""; }

std::string_view asText(const std::vector<uint8_t> &bytes)
{
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// Reads exactly `length` bytes at `offset`; false on an error or an early end.
bool readFully(int fd, uint8_t *into, std::size_t length, uint64_t offset)
{
    while (length > 0) {
        const ssize_t got = ::pread(fd, into, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        length -= static_cast<std::size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

// The entry count at the start of a compressed directory, read by inflating
// only its first bytes; nothing when those bytes do not give one (the full
// decode then decides). Lets a directory too large to keep be refused
// before it is inflated.
std::optional<uint64_t> compressedDirectoryCount(std::string_view compressed)
{
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 32) != Z_OK) // a gzip or zlib header
        return std::nullopt;
    unsigned char prefix[16];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data()));
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(compressed.size(), UINT32_MAX));
    stream.next_out = prefix;
    stream.avail_out = sizeof prefix;
    inflate(&stream, Z_SYNC_FLUSH);
    const std::size_t produced = sizeof prefix - stream.avail_out;
    inflateEnd(&stream);
    std::size_t cursor = 0;
    uint64_t count = 0;
    if (!vesk::style::readVarint({reinterpret_cast<const char *>(prefix), produced}, cursor, count))
        return std::nullopt;
    return count;
}

// A cached entry costs what a decoded one does, so kMaxDirectoryEntries
// bounds both alike.
static_assert(sizeof(std::uint64_t) + sizeof(vesk::style::DirectoryColumns::Run) == sizeof(vesk::style::DirectoryEntry));

// What one cached directory costs: its entries and the cache's node.
std::size_t cachedSize(const vesk::style::DirectoryColumns &entries)
{
    return entries.tileIds.capacity() * sizeof(std::uint64_t) +
           entries.runs.capacity() * sizeof(vesk::style::DirectoryColumns::Run) + 64;
}

// Picks the top-level "attribution" text out of a metadata document without
// building it in memory; nesting deeper than a fixed limit ends the parse.
class AttributionReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::string attribution;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t &) override { return value(); }
    bool string(string_t &text) override
    {
        if (m_depth == 1 && m_awaitingValue)
            attribution = text;
        m_awaitingValue = false;
        return true;
    }
    bool binary(binary_t &) override { return value(); }
    bool start_object(std::size_t) override { return enter(true); }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(false); }
    bool end_array() override { return leave(); }
    bool key(string_t &name) override
    {
        m_awaitingValue = m_depth == 1 && m_topIsObject && name == "attribution";
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    bool value()
    {
        if (m_depth == 1 && m_awaitingValue)
            attribution.clear(); // the key holds something other than a text
        m_awaitingValue = false;
        return true;
    }
    bool enter(bool object)
    {
        value();
        if (m_depth == 0)
            m_topIsObject = object;
        return ++m_depth <= kMaxMetadataDepth;
    }
    bool leave()
    {
        --m_depth;
        return true;
    }

    int m_depth = 0;
    bool m_topIsObject = false;
    bool m_awaitingValue = false;
};

// A byte count with its thousands grouped by commas ("1,234,567").
std::string groupedNumber(uint64_t n)
{
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

// True when the bytes begin as an image of the PMTiles tile type does.
bool looksLikeImage(uint8_t tileType, const std::vector<uint8_t> &bytes)
{
    const auto startsWith = [&](std::size_t at, std::string_view magic) {
        return bytes.size() >= at + magic.size() &&
               std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
    };
    switch (tileType) {
    case 2: return startsWith(0, "\x89PNG\r\n\x1a\n");
    case 3: return startsWith(0, "\xff\xd8\xff");
    case 4: return startsWith(0, "RIFF") && startsWith(8, "WEBP");
    case 5: return startsWith(4, "ftyp");
    default: return true;
    }
}

const char *tileTypeWord(uint8_t tileType)
{
    switch (tileType) {
    case 1: return "vector tiles";
    case 2: return "PNG images";
    case 3: return "JPEG images";
    case 4: return "WebP images";
    case 5: return "AVIF images";
    default: return "tiles";
    }
}

} // namespace

ArchiveCheck PmTilesArchive::lookOver()
{
    ArchiveCheck check;
    const uint64_t size = info.fileSize;
    if (size == 0)
        return check; // not a regular file: its length says nothing
    const std::string &path = shownPath;
    const std::string name = quoted(path);
    const std::string again = " Copy or download it again.";
    if (rootDirectoryLength == 0 || rootDirectoryOffset > size || rootDirectoryLength > size - rootDirectoryOffset) {
        check.damage = name + " is damaged: the file ends after " + groupedNumber(size) +
                       " bytes, before the tile directory that its header places at bytes " + groupedNumber(rootDirectoryOffset) +
                       " to " +
                       groupedNumber(rootDirectoryOffset + std::min(rootDirectoryLength, UINT64_MAX - rootDirectoryOffset)) +
                       "; it was probably cut short while it was copied or downloaded." + again;
        return check;
    }
    const Directory root = directoryAt(rootDirectoryOffset, rootDirectoryLength);
    if (!root) {
        check.damage = name + " is damaged: its tile directory cannot be read." + again;
        return check;
    }
    const bool cutShort = sectionsEnd > size;
    if (root->size() == 0)
        return check; // an archive without tiles
    std::size_t entriesLeft = kMaxLookedOverEntries;
    const auto tile = firstWholeTile(root, kMaxLeafLevels, entriesLeft);
    if (!tile) {
        if (cutShort)
            check.damage = name + " is damaged: the file ends after " + groupedNumber(size) + " of the " +
                           groupedNumber(sectionsEnd) + " bytes its header names, and no tile in it is whole." + again;
        return check;
    }
    const auto decoded = decompressByCode(*tile, tileCompression);
    if (!decoded || !looksLikeImage(info.tileType > 0 ? static_cast<uint8_t>(info.tileType) : 0, *decoded)) {
        check.damage = name + " is damaged: its tiles cannot be decoded as the " +
                       tileTypeWord(static_cast<uint8_t>(info.tileType)) + " its header names." + again;
        return check;
    }
    if (cutShort)
        check.missingPart = name + " is cut short: the file ends after " + groupedNumber(size) + " of the " +
                            groupedNumber(sectionsEnd) +
                            " bytes its header names, so the map shows only the tiles in the part that is there. Copy or "
                            "download it again to see the rest.";
    return check;
}

std::optional<std::vector<uint8_t>> PmTilesArchive::firstWholeTile(const Directory &directory, int levels,
                                                                   std::size_t &entriesLeft)
{
    for (std::size_t i = 0; i < directory->size() && entriesLeft > 0; ++i) {
        --entriesLeft;
        const vesk::style::DirectoryEntry entry = (*directory)[i];
        if (entry.runLength > 0) {
            if (entry.offset > UINT64_MAX - tileDataOffset || entry.length == 0 || entry.length > kMaxLookedOverTileBytes)
                continue;
            if (auto bytes = readBytes(tileDataOffset + entry.offset, entry.length))
                return bytes;
            continue;
        }
        if (levels <= 0 || entry.offset > UINT64_MAX - leafDirectoriesOffset)
            continue;
        if (const Directory leaf = directoryAt(leafDirectoriesOffset + entry.offset, entry.length))
            if (auto bytes = firstWholeTile(leaf, levels - 1, entriesLeft))
                return bytes;
    }
    return std::nullopt;
}

base::Result<std::shared_ptr<PmTilesArchive>> PmTilesArchive::open(const std::string &path)
{
    using Opened = base::Result<std::shared_ptr<PmTilesArchive>>;
    std::shared_ptr<PmTilesArchive> archive(new PmTilesArchive());
    const std::filesystem::path nativePath = pathFromUtf8(path);
    // A folder opens as a file here but holds nothing to read.
    std::error_code kindError;
    if (!std::filesystem::is_directory(nativePath, kindError)) {
        do
            archive->io->fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
        while (archive->io->fd < 0 && errno == EINTR);
    }
    if (archive->io->fd < 0) {
        return Opened::failure(quoted(path) + " could not be opened");
    }
    const int fd = archive->io->fd;

    // The header is read from the start, as a stream would, so that even a
    // file that cannot seek gives its header.
    std::string headerBytes(vesk::style::kHeaderBytes, '\0');
    std::size_t got = 0;
    while (got < headerBytes.size()) {
        const ssize_t n = ::read(fd, headerBytes.data() + got, headerBytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    const auto header = got == headerBytes.size() ? vesk::style::parseHeader(headerBytes) : std::nullopt;
    if (!header) {
        return Opened::failure(quoted(path) + " is not a PMTiles archive (version 3)");
    }

    ArchiveInfo &info = archive->info;
    info.tileType = header->tileType >= 1 && header->tileType <= 5 ? header->tileType : 0;
    info.minZoom = header->minZoom;
    info.maxZoom = header->maxZoom;
    info.bounds = header->bounds;

    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0) {
        info.fileSize = static_cast<uint64_t>(status.st_size);
        archive->readableBytes = info.fileSize;
    } else {
        info.fileSize = 0;
        const off_t end = ::lseek(fd, 0, SEEK_END);
        archive->readableBytes = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    // A regular file is read through a mapping of the bytes it had when
    // opened; anything else (or a file that cannot be mapped) with pread.
    if (info.fileSize > 0)
        archive->io->mapped = base::MappedFile::map(fd, info.fileSize);

    archive->rootDirectoryOffset = header->rootOffset;
    archive->rootDirectoryLength = header->rootLength;
    archive->leafDirectoriesOffset = header->leafDirectoryOffset;
    archive->tileDataOffset = header->tileDataOffset;
    archive->internalCompression = header->internalCompression;
    archive->tileCompression = header->tileCompression;
    archive->shownPath = path;
    for (const auto &[offset, length] : {std::pair{header->rootOffset, header->rootLength},
                                         {header->metadataOffset, header->metadataLength},
                                         {header->leafDirectoryOffset, header->leafDirectoryLength},
                                         {header->tileDataOffset, header->tileDataLength}})
        if (length > 0)
            archive->sectionsEnd = std::max(archive->sectionsEnd, offset > UINT64_MAX - length ? UINT64_MAX : offset + length);

    if (header->metadataLength > 0 && header->metadataLength <= kMaxMetadataBytes)
        archive->readAttribution(header->metadataOffset, header->metadataLength);
    return Opened::success(std::move(archive));
}

void PmTilesArchive::readAttribution(uint64_t offset, uint64_t length)
{
    auto bytes = readBytes(offset, length);
    if (!bytes)
        return;
    const auto text = decompressByCode(std::move(*bytes), internalCompression);
    if (!text)
        return;
    AttributionReader reader;
    const std::string_view json = asText(*text);
    if (nlohmann::json::sax_parse(json.begin(), json.end(), &reader) && !reader.attribution.empty())
        info.attribution = std::move(reader.attribution);
}

std::optional<std::vector<uint8_t>> PmTilesArchive::readBytes(uint64_t offset, uint64_t length)
{
    // Lengths come from the file: nothing is allocated for bytes it lacks.
    if (offset > readableBytes || length > readableBytes - offset)
        return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
    if (!readInto(offset, bytes.size(), bytes.data()))
        return std::nullopt;
    return bytes;
}

bool PmTilesArchive::readInto(uint64_t offset, std::size_t length, uint8_t *into) const
{
    // The range lies inside the mapping (callers check it against the
    // file's length when opened), so a failed copy means the file has lost
    // pages since. It is then read as it is now, with pread, which also
    // refuses the bytes past the new end that the mapping shows as zeros.
    if (io->mapped && !io->mappingLostPages.load(std::memory_order_relaxed)) {
        if (io->mapped->copy(offset, length, into))
            return true;
        io->mappingLostPages.store(true, std::memory_order_relaxed);
    }
    return readFully(io->fd, into, length, offset);
}

std::optional<std::vector<uint8_t>> PmTilesArchive::decompressByCode(std::vector<uint8_t> bytes, uint8_t code) const
{
    switch (code) {
    case 0:
    case 1: return bytes;
    case 2: {
        auto inflated = gunzipBytes(asText(bytes));
        if (!inflated)
            return std::nullopt;
        return std::vector<uint8_t>(inflated->begin(), inflated->end());
    }
    default: return std::nullopt;
    }
}

PmTilesArchive::Directory PmTilesArchive::directoryAt(uint64_t offset, uint64_t length)
{
    {
        std::lock_guard lock(io->cacheMutex);
        if (const auto cached = io->directoryCache.find(offset); cached != io->directoryCache.end())
            return cached->second;
    }
    // Read and decoded without the lock: two threads missing the same
    // directory both decode it, and the first to finish is kept.
    if (length == 0 || length > kMaxDirectoryBytes)
        return nullptr;
    auto bytes = readBytes(offset, length);
    if (!bytes)
        return nullptr;
    std::optional<vesk::style::DirectoryColumns> entries;
    if (internalCompression == 2) {
        if (const auto count = compressedDirectoryCount(asText(*bytes)); count && *count > kMaxDirectoryEntries)
            return nullptr;
        const auto plain = gunzipBytes(asText(*bytes));
        if (!plain)
            return nullptr;
        entries = vesk::style::decodeDirectoryColumns(*plain, kMaxDirectoryEntries);
    } else if (internalCompression <= 1) {
        entries = vesk::style::decodeDirectoryColumns(asText(*bytes), kMaxDirectoryEntries);
    }
    if (!entries)
        return nullptr;
    const std::size_t size = cachedSize(*entries);
    auto directory = std::make_shared<const vesk::style::DirectoryColumns>(std::move(*entries));

    std::lock_guard lock(io->cacheMutex);
    if (const auto cached = io->directoryCache.find(offset); cached != io->directoryCache.end())
        return cached->second;
    if (io->directoryCache.size() >= kMaxCachedDirectories || size > kMaxCachedDirectoryBytes - io->cachedBytes) {
        io->directoryCache.clear();
        io->cachedBytes = 0;
    }
    if (size <= kMaxCachedDirectoryBytes) {
        io->directoryCache.emplace(offset, directory);
        io->cachedBytes += size;
    }
    return directory;
}

std::optional<vesk::style::DirectoryEntry> PmTilesArchive::findEntry(uint64_t offset, uint64_t length, uint64_t tileId,
                                                                     std::unique_lock<std::mutex> &cacheLock)
{
    // A cached directory is searched in place, under the lock, rather than
    // shared out of it; a lookup keeps the lock from one cached directory to
    // the next.
    if (!cacheLock.owns_lock())
        cacheLock.lock();
    if (const auto cached = io->directoryCache.find(offset); cached != io->directoryCache.end())
        return cached->second->find(tileId);
    cacheLock.unlock();
    const Directory directory = directoryAt(offset, length);
    if (!directory)
        return std::nullopt;
    return directory->find(tileId);
}

std::size_t PmTilesArchive::cachedDirectoryBytes() const
{
    std::lock_guard lock(io->cacheMutex);
    return io->cachedBytes;
}

std::optional<std::vector<uint8_t>> PmTilesArchive::getTile(int32_t z, uint32_t x, uint32_t y)
{
    auto stored = getStoredTile(z, x, y);
    if (!stored)
        return std::nullopt;
    return decompressByCode(std::move(*stored), tileCompression);
}

std::optional<std::vector<uint8_t>> PmTilesArchive::getStoredTile(int32_t z, uint32_t x, uint32_t y, uint64_t maxBytes)
{
    if (static_cast<uint32_t>(z) > 31)
        return std::nullopt;
    const uint64_t last = (uint64_t{1} << z) - 1;
    if (x > last || y > last)
        throw std::overflow_error("tile x/y outside zoom level bounds");
    const uint64_t tileId = vesk::style::hilbertTileId(static_cast<unsigned>(z), x, y);

    uint64_t offset = rootDirectoryOffset;
    uint64_t length = rootDirectoryLength;
    std::unique_lock<std::mutex> cacheLock(io->cacheMutex, std::defer_lock);
    for (int depth = 0;;) {
        const auto entry = findEntry(offset, length, tileId, cacheLock);
        if (!entry)
            return std::nullopt;
        if (entry->runLength > 0) {
            if (cacheLock.owns_lock())
                cacheLock.unlock(); // the tile is read without it
            if (entry->offset > UINT64_MAX - tileDataOffset)
                return std::nullopt;
            if (entry->length > maxBytes)
                return std::nullopt;
            return readBytes(tileDataOffset + entry->offset, entry->length);
        }
        if (++depth > kMaxLeafLevels)
            return std::nullopt;
        if (entry->offset > UINT64_MAX - leafDirectoriesOffset)
            return std::nullopt;
        offset = leafDirectoriesOffset + entry->offset;
        length = entry->length;
    }
}

} // namespace vesk::map::engine
