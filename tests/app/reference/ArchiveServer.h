#pragma once

// A loopback web server for one archive file that answers byte ranges the
// way a static file server does (206 with the slice), or ignores the Range
// header and sends the whole file (200), or fails every request; and a
// builder of small archives with hand-made directories.

#include "tests/support/LoopbackHttpServer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QString>

namespace vesk::test::reference {

class ArchiveServer {
public:
    enum class Mode { Ranges, IgnoreRange, Fail };

    explicit ArchiveServer(std::string archive);
    void setArchive(std::string archive);
    void setMode(Mode mode) { m_mode = mode; }
    QString url() const;
    size_t requestCount() const { return m_server->requestCount(); }
    std::vector<LoopbackHttpServer::Request> requests() const { return m_server->requests(); }

private:
    LoopbackHttpServer::Response answer(const LoopbackHttpServer::Request &request);

    mutable std::mutex m_mutex;
    std::string m_archive;
    std::atomic<Mode> m_mode{Mode::Ranges};
    std::unique_ptr<LoopbackHttpServer> m_server;
};

// A static file server's answer to a GET of `archive`: 206 with the slice a
// "Range: bytes=a-b" header asks for, 200 with everything without one.
LoopbackHttpServer::Response rangeAnswer(const std::string &archive, const LoopbackHttpServer::Request &request);

// The 127 header bytes of an archive with the given sections.
struct HeaderFields {
    std::uint64_t rootOffset = 127, rootLength = 0;
    std::uint64_t leafOffset = 0, leafLength = 0;
    std::uint64_t tileDataOffset = 0, tileDataLength = 0;
    std::uint8_t internalCompression = 1, tileCompression = 1, tileType = 1;
    int minZoom = 0, maxZoom = 14;
};
std::string headerBytes(const HeaderFields &fields);

// An archive of one tile (z, x, y) holding `tile`, found through `leafLevels`
// levels of leaf directories below the root (0: in the root). Sections:
// header and root at the start, leaves from 16,384, tile data after them.
std::string chainedArchive(int z, int x, int y, const std::string &tile, int leafLevels);

} // namespace vesk::test::reference
