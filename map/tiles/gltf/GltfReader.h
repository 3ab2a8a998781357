#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tiny_gltf.h>
#include <variant>
#include <vector>

namespace vesk::map::tiles {

// Reading glTF 2.0 from outside: glTF binaries (glb) and JSON glTF whose
// buffers and images are data URIs or files fetched beforehand. Draco
// (KHR_draco_mesh_compression) and meshopt (EXT_meshopt_compression)
// compressed data is decoded into plain buffers, so the model that comes
// out reads like an uncompressed one. Embedded images go through the
// program's own image decoder.

// The files a JSON glTF names, by the address as the document writes it.
using GltfFiles = std::map<std::string, std::vector<std::byte>>;

struct GltfReadLimits {
    // Bytes that decompression (Draco, meshopt) may produce for one model.
    size_t maximumDecodedBytes = size_t(256) << 20;
    // Bytes one model may hold (buffers, decoded images, decompressed
    // data) when no shared budget is handed in.
    uint64_t maximumModelBytes = uint64_t(256) << 20;
};

// Bytes that the models decoded for one purpose (one tile: its
// composites' inner tiles, its several contents) may hold together:
// buffers, meshopt fallback buffers, decoded images, decompressed data,
// instance matrices and point arrays. A reader takes what it is about to
// allocate before it allocates it, and is refused once the total would
// pass the maximum. Shared by readers on several threads.
class DecodeBudget {
public:
    explicit DecodeBudget(uint64_t maximumBytes) : m_maximum(maximumBytes) {}
    DecodeBudget(const DecodeBudget &) = delete;
    DecodeBudget &operator=(const DecodeBudget &) = delete;

    // Takes `bytes`; false, taking nothing, when the total would pass the
    // maximum.
    bool take(uint64_t bytes);
    uint64_t maximumBytes() const { return m_maximum; }
    uint64_t takenBytes() const { return m_taken.load(); }
    // "more than the N MiB one tile may hold", for refusals.
    std::string overSentence() const;

private:
    const uint64_t m_maximum;
    std::atomic<uint64_t> m_taken{0};
};

// What reading yields: the model, or the sentence that says why there is
// none.
using GltfReadResult = std::variant<tinygltf::Model, std::string>;

// True when `bytes` look like a JSON glTF (an object) rather than a glb.
bool isJsonGltf(std::span<const std::byte> bytes);

// The addresses of the outside files (not data URIs) a JSON glTF names for
// its buffers and images, in document order without repeats; or the
// sentence that says why the document cannot be read.
std::variant<std::vector<std::string>, std::string> gltfFileReferences(std::span<const std::byte> bytes);

// Reads a glb or a JSON glTF. `files` serves the outside files the JSON
// names; a file it lacks fails the read. A model that lists as required an
// extension this reader does not know, or whose textures only exist as KTX2
// (Basis Universal) images, is refused with a sentence naming it. Every
// buffer view is checked against its buffer before anything reads it
// (embedded images included); a field of the wrong type is refused with a
// sentence naming it; a model whose scene shares nodes into more than
// kMaximumNodeInstances node instances is refused. What the model holds
// is taken from `budget` (a budget of limits.maximumModelBytes when none
// is given). A model that requires KHR_techniques_webgl is read with its
// ordinary materials: its own shaders are not used.
GltfReadResult readGltf(std::span<const std::byte> bytes, const GltfFiles &files = {}, const GltfReadLimits &limits = {},
                        DecodeBudget *budget = nullptr);

// The sentence for a model whose scene shares its nodes into more than
// kMaximumNodeInstances node instances (see GltfSceneGraph); none for any
// other. Models joined from several (composites, several contents) are
// checked again as a whole.
std::optional<std::string> nodeInstanceRefusal(const tinygltf::Model &model, const std::string &subject = "The glTF model's");

} // namespace vesk::map::tiles
