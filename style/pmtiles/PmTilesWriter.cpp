/*
 * Streams tile contents to the file behind a reserved area and fills that area once the
 * directories are known. Between open and finish, addTile appends each new content and keeps its
 * place in m_records and m_contentIndex. finish then sorts the records, merges them into runs,
 * writes leaves, header, root and metadata, and compares the file's size with the expected one.
 * m_tileDataBytes is both the length of the data section and the offset of the next content, so
 * the seeks rely on it. m_createdFile decides whether cleanup may delete the file.
 */
#include "style/pmtiles/PmTilesWriter.h"

#include "base/JsonText.h"
#include "style/pmtiles/PmTilesHeader.h"
#include "style/pmtiles/TileId.h"
#include "style/pmtiles/TileType.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

namespace vesk::style {

namespace {

constexpr std::uint64_t kRootOffset = kHeaderBytes;
constexpr std::uint64_t kMetadataOffset = 16384;
constexpr std::uint64_t kTileDataOffset = 81920;
constexpr std::size_t kMaxRootBytes = kMetadataOffset - kHeaderBytes;        // 16,257
constexpr std::size_t kMaxMetadataBytes = kTileDataOffset - kMetadataOffset; // 65,536

constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// u8string gives UTF-8 in char8_t units, which do not convert to std::string, so they are copied
// one by one.
std::string pathText(const std::filesystem::path &path)
{
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace

// An archive that was opened but not finished is deleted here; finish clears m_open, so a finished
// one stays.
PmTilesWriter::~PmTilesWriter()
{
    if (m_open)
        discard();
}

base::Status PmTilesWriter::open(const std::filesystem::path &path, const Options &options)
{
    if (m_used)
        return base::Status::failure("this writer has already made its archive"); // one archive per writer
    // Checked before the file is opened, since opening truncates: a refused call leaves an
    // existing file as it was.
    if (metadataJson(options).size() > kMaxMetadataBytes)
        return base::Status::failure("the archive's name and attribution do not fit its header");
    m_path = path;
    m_options = options;
    // Read access is needed because sameStoredTile reads stored tiles back through the same
    // stream.
    m_file.open(path, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    if (!m_file.is_open())
        return base::Status::failure("cannot write " + pathText(path));
    // Set only after the file has opened, so a call that failed before this point can be repeated.
    m_used = true;
    m_createdFile = true;
    m_file.seekp(static_cast<std::streamoff>(kTileDataOffset));
    if (!m_file) {
        removeCreatedFile();
        return base::Status::failure("cannot write " + pathText(path));
    }
    m_open = true;
    return base::Status::success();
}

bool PmTilesWriter::addTile(int z, int x, int y, std::string_view bytes)
{
    if (!m_open)
        return false;
    // This returns before zxyToTileId sees the numbers, so an empty tile gets no record and its
    // numbers are not checked.
    if (bytes.empty()) {
        ++m_emptyTiles;
        return true;
    }
    // Computed before the index is touched, so an exception for an impossible tile leaves the
    // writer unchanged.
    const std::uint64_t tileId = zxyToTileId(z, x, y);
    const std::uint64_t hash = contentHash(bytes);

    // Creates an empty list for a new hash. A list can hold several contents, because different
    // bytes may share a hash; only the byte comparison below decides that two tiles are equal.
    auto &stored = m_contentIndex[hash];
    for (const auto &[offset, length] : stored) {
        if (sameStoredTile(offset, length, bytes)) {
            m_records.push_back(TileRecord{tileId, offset, length});
            return true;
        }
    }

    m_file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!m_file) {
        // Nothing is recorded; put the write position back to the end of the
        // data that is known to be good.
        // Buffered bytes of earlier tiles may be lost with it, so the archive
        // can no longer be finished.
        m_writeFailed = true;
        // The error state has to be cleared first, as seekp does nothing on a failed stream.
        m_file.clear();
        m_file.seekp(static_cast<std::streamoff>(kTileDataOffset + m_tileDataBytes));
        // Removes the list only if this call created it. `stored` refers into the map and must not
        // be used after the erase.
        if (stored.empty())
            m_contentIndex.erase(hash);
        return false;
    }
    // Offsets count from the start of the tile data: contents of 100 and 50 bytes get offsets 0
    // and 100, and m_tileDataBytes ends at 150.
    const std::uint64_t offset = m_tileDataBytes;
    m_tileDataBytes += bytes.size();
    stored.emplace_back(offset, bytes.size());
    ++m_tileContents;
    m_records.push_back(TileRecord{tileId, offset, bytes.size()});
    return true;
}

// finish reads the type for both header and metadata, so it can still change after tiles were
// added. open replaces all options, so a call made before it is lost.
void PmTilesWriter::setTileType(std::uint8_t type) { m_options.tileType = type; }

base::Result<PmTilesWriter::Summary> PmTilesWriter::finish()
{
    if (!m_open)
        return base::Result<Summary>::failure("the archive is not open for writing");

    // Tiles arrive in any order, but the directory stores differences between ids and is searched
    // by halving, so both need ascending ids.
    std::sort(m_records.begin(), m_records.end(), [](const TileRecord &a, const TileRecord &b) { return a.tileId < b.tileId; });

    // Stays true while offsets do not fall as ids rise: 0, 0, 100 passes, 100, 0 does not.
    bool clustered = true;
    for (std::size_t i = 1; i < m_records.size(); ++i) {
        if (m_records[i].offset < m_records[i - 1].offset) {
            clustered = false;
            break;
        }
    }

    // Neighbouring ids with the same content become one entry: ids 5, 6 and 7 at one offset give
    // tileId 5 with runLength 3. Id 9 would start a new entry even with the same content, because
    // 5 + 3 is 8.
    std::vector<DirectoryEntry> entries;
    for (const TileRecord &record : m_records) {
        if (!entries.empty()) {
            DirectoryEntry &last = entries.back();
            if (last.offset == record.offset && last.length == record.length && last.tileId + last.runLength == record.tileId) {
                ++last.runLength;
                continue;
            }
        }
        entries.push_back(DirectoryEntry{record.tileId, 1, record.offset, record.length});
    }

    const Directories directories = buildDirectories(entries, kMaxRootBytes);
    const std::string metadata = metadataJson(m_options);

    const std::uint64_t leafOffset = kTileDataOffset + m_tileDataBytes;
    m_file.seekp(static_cast<std::streamoff>(leafOffset));
    m_file.write(directories.leaves.data(), static_cast<std::streamsize>(directories.leaves.size()));

    // Starts as zeros. The positions filled below must match those parseHeader reads.
    std::array<char, kHeaderBytes> header{};
    std::copy_n("PMTiles", 7, header.begin());
    header[7] = 3;
    putLittleEndian(&header[8], kRootOffset, 8);
    putLittleEndian(&header[16], directories.root.size(), 8);
    putLittleEndian(&header[24], kMetadataOffset, 8);
    putLittleEndian(&header[32], metadata.size(), 8);
    putLittleEndian(&header[40], leafOffset, 8);
    putLittleEndian(&header[48], directories.leaves.size(), 8);
    putLittleEndian(&header[56], kTileDataOffset, 8);
    putLittleEndian(&header[64], m_tileDataBytes, 8);
    // Three different counts: three consecutive ids sharing one content count as 3 addressed
    // tiles, 1 entry and 1 content.
    putLittleEndian(&header[72], m_records.size(), 8);
    putLittleEndian(&header[80], entries.size(), 8);
    putLittleEndian(&header[88], m_tileContents, 8);
    header[96] = clustered ? 1 : 0;
    header[97] = 1;
    header[98] = static_cast<char>(m_options.tileCompression);
    header[99] = static_cast<char>(m_options.tileType);
    header[100] = static_cast<char>(m_options.minZoom & 0xFF);
    header[101] = static_cast<char>(m_options.maxZoom & 0xFF);
    putDegreesE7(&header[102], m_options.west);
    putDegreesE7(&header[106], m_options.south);
    putDegreesE7(&header[110], m_options.east);
    putDegreesE7(&header[114], m_options.north);
    // Integer division rounds the middle zoom down: 0 and 15 give 7.
    header[118] = static_cast<char>(((m_options.minZoom + m_options.maxZoom) / 2) & 0xFF);
    putDegreesE7(&header[119], (m_options.west + m_options.east) / 2);
    putDegreesE7(&header[123], (m_options.south + m_options.north) / 2);

    m_file.seekp(0);
    m_file.write(header.data(), static_cast<std::streamsize>(header.size()));
    // No seek is needed, since the header just written is exactly 127 bytes long and the root
    // starts there.
    m_file.write(directories.root.data(), static_cast<std::streamsize>(directories.root.size()));
    m_file.seekp(static_cast<std::streamoff>(kMetadataOffset));
    m_file.write(metadata.data(), static_cast<std::streamsize>(metadata.size()));

    const std::uint64_t fileBytes = leafOffset + directories.leaves.size();
    // Without tiles or leaves fileBytes is 81,920, while the metadata usually ends earlier. One
    // byte at 81,919 stretches the file to that length, which the size check below expects.
    // Metadata of exactly 65,536 bytes already reaches it.
    if (fileBytes > kMetadataOffset + metadata.size() && m_tileDataBytes == 0 && directories.leaves.empty()) {
        // No tile data reached the reserved area; the archive still spans it,
        // as its header says.
        m_file.seekp(static_cast<std::streamoff>(fileBytes - 1));
        m_file.put('\0');
    }

    // Stream errors stay set until cleared, so this one test covers the seeks and writes above. It
    // must come before close, whose own result is tested separately because closing flushes the
    // buffer.
    const bool good = !m_writeFailed && directories.root.size() <= kMaxRootBytes && static_cast<bool>(m_file);
    m_file.close();
    bool closed = !m_file.fail();
    m_open = false;
    if (good && closed) {
        // Buffered bytes that never reached the disk show as a short file.
        std::error_code sizeError;
        const auto size = std::filesystem::file_size(m_path, sizeError);
        closed = !sizeError && size == fileBytes;
    }

    if (!good || !closed) {
        removeCreatedFile();
        return base::Result<Summary>::failure("could not finish " + pathText(m_path));
    }
    m_createdFile = false; // a finished archive belongs to its user now

    Summary summary;
    summary.tileEntries = entries.size();
    summary.addressedTiles = m_records.size();
    summary.emptyTiles = m_emptyTiles;
    summary.tileContents = m_tileContents;
    summary.tileDataBytes = m_tileDataBytes;
    summary.fileBytes = fileBytes;
    return base::Result<Summary>::success(summary);
}

void PmTilesWriter::discard()
{
    if (m_file.is_open())
        m_file.close();
    m_open = false;
    removeCreatedFile();
}

// The file is closed before it is removed, as some platforms refuse to delete an open file. The
// error code overload keeps a failed removal from throwing, which matters because the destructor
// gets here. Clearing the flag stops a second call from deleting whatever is at the path by then.
void PmTilesWriter::removeCreatedFile()
{
    if (m_file.is_open())
        m_file.close();
    if (m_createdFile) {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
        m_createdFile = false;
    }
}

PmTilesWriter::Directories PmTilesWriter::buildDirectories(const std::vector<DirectoryEntry> &entries, std::size_t maxRootBytes)
{
    Directories result;
    result.root = encodeDirectory(entries);
    if (entries.empty() || result.root.size() <= maxRootBytes)
        return result;

    // Starts with at least 4,096 entries a leaf, and more once that would make over 3,500 leaves;
    // the division rounds up. 10,000 entries give leaves of 4,096, 4,096 and 1,808.
    std::size_t leafSize = std::max<std::size_t>(4096, (entries.size() + 3499) / 3500);
    for (;;) {
        // Each attempt rebuilds the leaves from nothing, because a new leaf size changes their
        // offsets.
        result.leaves.clear();
        std::vector<DirectoryEntry> rootEntries;
        for (std::size_t start = 0; start < entries.size(); start += leafSize) {
            const std::size_t end = std::min(entries.size(), start + leafSize);
            const std::vector<DirectoryEntry> chunk(entries.begin() + static_cast<std::ptrdiff_t>(start),
                                                    entries.begin() + static_cast<std::ptrdiff_t>(end));
            const std::string encoded = encodeDirectory(chunk);
            // Run length 0 marks a leaf pointer. It carries the first id of its chunk, so a search
            // for a later id in the chunk lands on it; the offset counts from the start of the
            // leaf section.
            rootEntries.push_back(DirectoryEntry{chunk.front().tileId, 0, result.leaves.size(), encoded.size()});
            result.leaves += encoded;
        }
        result.root = encodeDirectory(rootEntries);
        // Doubling the leaf size roughly halves the root's entries. The second condition ends the
        // loop once a single leaf holds everything, whatever the root's size.
        if (result.root.size() <= maxRootBytes || leafSize >= entries.size())
            return result;
        leafSize *= 2;
    }
}

// Writes the count, then four columns in the order decodeInto reads them: id differences, run
// lengths, lengths, offsets. Ids 5, 6, 9 are stored as 5, 1, 3.
std::string PmTilesWriter::encodeDirectory(const std::vector<DirectoryEntry> &entries)
{
    std::string out;
    out.reserve(entries.size() * 6 + 4);
    appendVarint(out, entries.size());
    std::uint64_t lastId = 0;
    for (const DirectoryEntry &entry : entries) {
        appendVarint(out, entry.tileId - lastId);
        lastId = entry.tileId;
    }
    for (const DirectoryEntry &entry : entries)
        appendVarint(out, entry.runLength);
    for (const DirectoryEntry &entry : entries)
        appendVarint(out, entry.length);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const DirectoryEntry &entry = entries[i];
        // 0 means "directly after the previous entry", so explicit offsets are stored one higher.
        // Offsets 0, 100, 0 with lengths 100, 50, 100 become 1, 0, 1. The first entry has no
        // predecessor and is always explicit.
        if (i > 0 && entry.offset == entries[i - 1].offset + entries[i - 1].length)
            appendVarint(out, 0);
        else
            appendVarint(out, entry.offset + 1);
    }
    return out;
}

std::string PmTilesWriter::metadataJson(const Options &options)
{
    return "{\"name\":" + jsonQuote(options.name) + ",\"attribution\":" + jsonQuote(options.attribution) +
           ",\"format\":" + jsonQuote(tileTypeName(options.tileType)) + "}";
}

std::string PmTilesWriter::jsonQuote(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    base::appendJsonStringBody(out, text);
    out += '"';
    return out;
}

// 64-bit FNV-1a. The multiplication wraps around by design.
std::uint64_t PmTilesWriter::contentHash(std::string_view bytes)
{
    std::uint64_t hash = kFnvOffsetBasis;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= kFnvPrime;
    }
    return hash;
}

// Reads the stored bytes back instead of keeping contents in memory. A short read counts as
// different, so the tile is stored again.
bool PmTilesWriter::sameStoredTile(std::uint64_t offset, std::uint64_t length, std::string_view bytes)
{
    if (length != bytes.size())
        return false;
    std::string stored(bytes.size(), '\0');
    m_file.seekg(static_cast<std::streamoff>(kTileDataOffset + offset));
    m_file.read(stored.data(), static_cast<std::streamsize>(stored.size()));
    const bool same = m_file.gcount() == static_cast<std::streamsize>(stored.size()) && stored == bytes;
    // A short read leaves error flags that would block the seek. Reading and writing share one
    // file position, so it must return to the end of the data before the next tile is written.
    m_file.clear();
    m_file.seekp(static_cast<std::streamoff>(kTileDataOffset + m_tileDataBytes));
    return same;
}

// Seven bits a byte, lowest first, with the high bit set on each byte but the last: 300 becomes AC
// 02. Zero still takes one byte.
void PmTilesWriter::appendVarint(std::string &out, std::uint64_t value)
{
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

void PmTilesWriter::putLittleEndian(char *out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PmTilesWriter::putDegreesE7(char *out, double degrees)
{
    // Rounds to the nearest step, since a product just below a whole number would otherwise lose
    // one. Values up to 180 degrees give 1,800,000,000, which fits 32 signed bits; -1 degree is
    // stored as the two's complement of 10,000,000.
    const auto scaled = static_cast<std::int32_t>(std::llround(degrees * 10'000'000.0));
    putLittleEndian(out, static_cast<std::uint32_t>(scaled), 4);
}

} // namespace vesk::style
