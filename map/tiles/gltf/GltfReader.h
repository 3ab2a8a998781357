#pragma once

#include <cstddef>
#include <map>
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
    size_t maximumDecodedBytes = size_t(512) << 20;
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
// (Basis Universal) images, is refused with a sentence naming it.
GltfReadResult readGltf(std::span<const std::byte> bytes, const GltfFiles &files = {}, const GltfReadLimits &limits = {});

} // namespace vesk::map::tiles
