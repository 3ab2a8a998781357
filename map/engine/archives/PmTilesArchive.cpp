#include "map/engine/archives/PmTilesArchive.h"

#include "map/engine/io/Gunzip.h"
#include "style/pmtiles/PmTilesHeader.h"
#include "style/pmtiles/TileId.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace vesk::map::engine {

struct PmTilesArchive::Reader {
    std::mutex mutex;
    std::ifstream file;
    std::map<uint64_t, Directory> directoryCache;
};

PmTilesArchive::PmTilesArchive() : io(std::make_unique<Reader>()) {}
PmTilesArchive::~PmTilesArchive() = default;

namespace {

constexpr int kMaxMetadataDepth = 64;

std::filesystem::path pathFromUtf8(const std::string &path)
{
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string quoted(const std::string &path)
{
    return "\"" + path + "\"";
}

std::string_view asText(const std::vector<uint8_t> &bytes)
{
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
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
        if (depth_ == 1 && awaitingValue_)
            attribution = text;
        awaitingValue_ = false;
        return true;
    }
    bool binary(binary_t &) override { return value(); }
    bool start_object(std::size_t) override { return enter(true); }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(false); }
    bool end_array() override { return leave(); }
    bool key(string_t &name) override
    {
        awaitingValue_ = depth_ == 1 && topIsObject_ && name == "attribution";
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    bool value()
    {
        if (depth_ == 1 && awaitingValue_)
            attribution.clear(); // the key holds something other than a text
        awaitingValue_ = false;
        return true;
    }
    bool enter(bool object)
    {
        value();
        if (depth_ == 0)
            topIsObject_ = object;
        return ++depth_ <= kMaxMetadataDepth;
    }
    bool leave()
    {
        --depth_;
        return true;
    }

    int depth_ = 0;
    bool topIsObject_ = false;
    bool awaitingValue_ = false;
};

} // namespace

std::shared_ptr<PmTilesArchive> PmTilesArchive::open(const std::string &path, std::string &error)
{
    std::shared_ptr<PmTilesArchive> archive(new PmTilesArchive());
    const std::filesystem::path nativePath = pathFromUtf8(path);
    // A folder opens as a stream here but holds nothing to read.
    std::error_code kindError;
    if (!std::filesystem::is_directory(nativePath, kindError))
        archive->io->file.open(nativePath, std::ios::binary);
    if (!archive->io->file.is_open()) {
        error = quoted(path) + " could not be opened";
        return nullptr;
    }

    std::string headerBytes(vesk::offline::kHeaderBytes, '\0');
    archive->io->file.read(headerBytes.data(), static_cast<std::streamsize>(headerBytes.size()));
    const auto header = archive->io->file.gcount() == static_cast<std::streamsize>(headerBytes.size())
                            ? vesk::offline::parseHeader(headerBytes)
                            : std::nullopt;
    if (!header) {
        error = quoted(path) + " is not a PMTiles archive (version 3)";
        return nullptr;
    }

    ArchiveInfo &info = archive->info;
    info.tileType = header->tileType >= 1 && header->tileType <= 5 ? header->tileType : 0;
    info.minZoom = header->minZoom;
    info.maxZoom = header->maxZoom;
    info.west = header->minLon;
    info.south = header->minLat;
    info.east = header->maxLon;
    info.north = header->maxLat;

    std::error_code sizeError;
    const auto size = std::filesystem::file_size(nativePath, sizeError);
    info.fileSize = sizeError ? 0 : size;
    if (sizeError) {
        archive->io->file.clear();
        archive->io->file.seekg(0, std::ios::end);
        const auto end = archive->io->file.tellg();
        archive->readableBytes = end > 0 ? static_cast<uint64_t>(end) : 0;
    } else {
        archive->readableBytes = size;
    }

    archive->rootDirectoryOffset = header->rootOffset;
    archive->rootDirectoryLength = header->rootLength;
    archive->leafDirectoriesOffset = header->leafDirectoryOffset;
    archive->tileDataOffset = header->tileDataOffset;
    archive->internalCompression = header->internalCompression;
    archive->tileCompression = header->tileCompression;

    if (header->metadataLength > 0 && header->metadataLength <= kMaxMetadataBytes)
        archive->readAttribution(header->metadataOffset, header->metadataLength);
    return archive;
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
    io->file.clear();
    io->file.seekg(static_cast<std::streamoff>(offset));
    if (!io->file)
        return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
    io->file.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(length));
    if (io->file.gcount() != static_cast<std::streamsize>(length))
        return std::nullopt;
    return bytes;
}

std::optional<std::vector<uint8_t>> PmTilesArchive::decompressByCode(std::vector<uint8_t> bytes, uint8_t code) const
{
    switch (code) {
    case 0:
    case 1:
        return bytes;
    case 2: {
        auto inflated = gunzipBytes(asText(bytes));
        if (!inflated)
            return std::nullopt;
        return std::vector<uint8_t>(inflated->begin(), inflated->end());
    }
    default:
        return std::nullopt;
    }
}

PmTilesArchive::Directory PmTilesArchive::directoryAt(uint64_t offset, uint64_t length)
{
    if (const auto cached = io->directoryCache.find(offset); cached != io->directoryCache.end())
        return cached->second;
    if (length == 0 || length > kMaxDirectoryBytes)
        return nullptr;
    auto bytes = readBytes(offset, length);
    if (!bytes)
        return nullptr;
    const auto plain = decompressByCode(std::move(*bytes), internalCompression);
    if (!plain)
        return nullptr;
    auto entries = vesk::offline::decodeDirectory(asText(*plain));
    if (!entries)
        return nullptr;
    if (io->directoryCache.size() >= kMaxCachedDirectories)
        io->directoryCache.clear();
    auto directory = std::make_shared<const std::vector<vesk::offline::DirectoryEntry>>(std::move(*entries));
    io->directoryCache.emplace(offset, directory);
    return directory;
}

std::optional<std::vector<uint8_t>> PmTilesArchive::getTile(int32_t z, uint32_t x, uint32_t y)
{
    if (static_cast<uint32_t>(z) > 31)
        return std::nullopt;
    const uint64_t last = (uint64_t{1} << z) - 1;
    if (x > last || y > last)
        throw std::overflow_error("tile x/y outside zoom level bounds");
    const uint64_t tileId = vesk::offline::hilbertTileId(static_cast<unsigned>(z), x, y);

    std::lock_guard lock(io->mutex);
    uint64_t offset = rootDirectoryOffset;
    uint64_t length = rootDirectoryLength;
    for (int depth = 0;;) {
        const Directory directory = directoryAt(offset, length);
        if (!directory || directory->empty())
            return std::nullopt;
        const auto entry = vesk::offline::findDirectoryEntry(*directory, tileId);
        if (!entry)
            return std::nullopt;
        if (entry->runLength > 0) {
            if (entry->offset > UINT64_MAX - tileDataOffset)
                return std::nullopt;
            auto bytes = readBytes(tileDataOffset + entry->offset, entry->length);
            if (!bytes)
                return std::nullopt;
            return decompressByCode(std::move(*bytes), tileCompression);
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
