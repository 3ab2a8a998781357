/*
 * Turns the bytes of a glTF document, binary or JSON, into a tinygltf model with its compressed
 * geometry unpacked, or into a sentence that says why not. readGltf first checks and rewrites the
 * JSON, giving buffers made-up addresses where they have none. tinygltf then loads the rewritten
 * text through callbacks that share one ReadState, so files come from memory and images pass the
 * decode budget. Meshopt views are decoded next and Draco primitives last, which leaves plain
 * accessors and buffer views. The budget is an atomic counter that a caller may share between
 * reads.
 */
#include "map/tiles/gltf/GltfReader.h"

#include "base/BoundedJson.h"
#include "base/UrlText.h"
#include "map/tiles/gltf/GltfHelpers.h"
#include "map/tiles/image/ImageDecoder.h"

#include <draco/compression/decode.h>
#include <meshoptimizer.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

namespace vesk::map::tiles {
namespace {

using nlohmann::json;

// These addresses exist only inside one read: readGltf writes them into a buffer's "uri", and
// fileExists and readFile recognise them when tinygltf asks. A fallback address ends in the
// buffer's number, so buffer 2 becomes "vesk-glb:fallback/2".
constexpr const char *kBinFile = "vesk-glb:bin";
constexpr const char *kFallbackPrefix = "vesk-glb:fallback/";
// The key under which readGltf parks a Draco primitive's index accessor inside its extension.
// decodeDraco reads it back under the same key.
constexpr const char *kDracoIndices = "veskIndices";

// The extensions a model may list as required and still be read.
const std::set<std::string, std::less<>> kReadableExtensions = {
    "KHR_mesh_quantization", "KHR_texture_transform", "KHR_materials_unlit", "KHR_draco_mesh_compression",
    "EXT_meshopt_compression", "EXT_mesh_gpu_instancing", "CESIUM_RTC", "KHR_materials_emissive_strength",
    // Read with the ordinary materials and attributes such models carry
    // beside their techniques: the techniques' own shaders are not run.
    "KHR_techniques_webgl"};

// Puts the value together byte by byte, lowest byte first, so neither the machine's byte order nor
// the alignment of `at` matters: 14 00 00 00 in hexadecimal gives 20. The caller must make sure
// that at + 3 lies inside the span.
uint32_t readU32(std::span<const std::byte> b, size_t at)
{
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

// The view borrows the bytes, so it is valid only as long as they are.
std::string_view textOf(std::span<const std::byte> bytes)
{
    return std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// Compares just the first eight bytes, so a match says what the image claims to be, not that the
// rest of it is whole. Null or shorter data is no match.
bool isKtx2(const unsigned char *bytes, int size)
{
    static const unsigned char magic[] = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB};
    return bytes && size >= 8 && std::memcmp(bytes, magic, 8) == 0;
}

// A buffer view as the document states it, checked against its buffer's
// stated length before tinygltf reads anything.
struct ViewRange {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// What the file callbacks serve while tinygltf reads one model.
struct ReadState {
    // Keyed by the path tinygltf asks for; expandPath leaves that path as it is.
    const GltfFiles *files = nullptr;
    // The binary chunk's data, cut to the stated length of buffer 0 before tinygltf asks for it.
    // It borrows from the caller's bytes.
    std::span<const std::byte> bin;
    // From made-up address to the number of zero bytes to serve for it.
    std::map<std::string, size_t> fallbackSizes;
    // Numbers of the images that were left without pixels because they are KTX2; ktx2Refusal
    // decides later whether a texture depends on one.
    std::set<int> ktx2Images;
    std::string missing; // the first file the model named and nobody fetched
    // In the document's order, so that a buffer view's number is also its place here.
    std::vector<ViewRange> views;
    // Never null during a read: readGltf points it at the caller's budget or at its own.
    DecodeBudget *budget = nullptr;
    // When set, it is reported ahead of `missing`, and it is put behind "The glTF model's ", so it
    // starts in lower case and ends with a full stop.
    std::string refusal; // why an image was refused, as the model's sentence ends
};

// tinygltf calls this for an image once it has the encoded bytes. Returning false fails the whole
// load; `refusal` carries the reason out to readGltf where a precise one is known.
bool loadImage(tinygltf::Image *image, const int index, std::string *error, std::string *, int, int, const unsigned char *bytes,
               int size, void *user)
{
    auto *state = static_cast<ReadState *>(user);
    // tinygltf hands an embedded image over as its view's offset into the
    // buffer and the view's length, unchecked: the views were checked
    // against their buffers beforehand, and this one must be what it says.
    if (image->bufferView >= 0) {
        if (size_t(image->bufferView) >= state->views.size() || size < 0 ||
            uint64_t(size) != state->views[size_t(image->bufferView)].length) {
            state->refusal = "image " + std::to_string(index) + " does not fit its buffer view.";
            return false;
        }
    }
    if (size < 0 || (size > 0 && !bytes)) {
        state->refusal = "image " + std::to_string(index) + " has no data.";
        return false;
    }
    if (isKtx2(bytes, size)) {
        // Kept empty: a texture that has no other source is refused later.
        state->ktx2Images.insert(index);
        // Reporting success lets the load go on, since a texture may name this image beside
        // another source that can be read.
        return true;
    }
    ImageDecodeLimits imageLimits;
    // The inner minimum keeps the subtraction from wrapping should more be taken than the maximum.
    // What is left caps the decode before pixels are allocated, at four bytes a pixel: with 12 MiB
    // left, at most 3145728 pixels are allowed, or fewer if the decoder's own default limit is
    // lower.
    const uint64_t left = state->budget->maximumBytes() - std::min(state->budget->takenBytes(), state->budget->maximumBytes());
    imageLimits.maximumPixels = int64_t(std::min<uint64_t>(uint64_t(imageLimits.maximumPixels), left / 4));
    const auto result = readImage(std::span(reinterpret_cast<const std::byte *>(bytes), size_t(size)), imageLimits);
    if (!result.image) {
        if (error)
            *error += result.errors.empty() ? "an embedded image could not be decoded" : result.errors.front();
        return false;
    }
    // The cap above was only a reading of the counter, which another read sharing the budget may
    // have moved since. The real size is therefore taken here, and this step decides.
    if (!state->budget->take(result.image->pixelData.size())) {
        state->refusal = "images decode to " + state->budget->overSentence();
        return false;
    }
    // tinygltf leaves these fields to a custom loader. They declare four 8-bit components a pixel,
    // the same four bytes the pixel cap above counts with.
    image->width = result.image->width;
    image->height = result.image->height;
    image->component = 4;
    image->bits = 8;
    image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
    image->image.resize(result.image->pixelData.size());
    std::memcpy(image->image.data(), result.image->pixelData.data(), result.image->pixelData.size());
    return true;
}

// Answers from memory and never looks at the disk. Only the first path not found is kept, as the
// one the final sentence names.
bool fileExists(const std::string &path, void *user)
{
    auto *state = static_cast<ReadState *>(user);
    const bool found = path == kBinFile || state->fallbackSizes.count(path) || (state->files && state->files->count(path));
    if (!found && state->missing.empty())
        state->missing = path;
    return found;
}

// Hands the path back untouched, so that the made-up addresses and the keys of the fetched files
// still match in the other callbacks.
std::string expandPath(const std::string &path, void *) { return path; }

// Looks in the same three places as fileExists: the binary chunk, the fallback buffers, then the
// fetched files. Each one is copied, so the model owns its buffers and does not depend on the
// caller's bytes afterwards.
bool readFile(std::vector<unsigned char> *out, std::string *error, const std::string &path, void *user)
{
    auto *state = static_cast<ReadState *>(user);
    if (path == kBinFile) {
        out->assign(reinterpret_cast<const unsigned char *>(state->bin.data()),
                    reinterpret_cast<const unsigned char *>(state->bin.data()) + state->bin.size());
        return true;
    }
    if (const auto fallback = state->fallbackSizes.find(path); fallback != state->fallbackSizes.end()) {
        out->assign(fallback->second, 0); // filled by the meshopt decoder
        return true;
    }
    if (state->files) {
        if (const auto found = state->files->find(path); found != state->files->end()) {
            out->assign(reinterpret_cast<const unsigned char *>(found->second.data()),
                        reinterpret_cast<const unsigned char *>(found->second.data()) + found->second.size());
            return true;
        }
    }
    if (state->missing.empty())
        state->missing = path;
    if (error)
        *error += "the file " + path + " is not at hand";
    return false;
}

// Refuses every write, because reading a model has no need to store anything.
bool writeFile(std::string *, const std::string &, const std::vector<unsigned char> &, void *) { return false; }

constexpr const char *kDracoExtension = "KHR_draco_mesh_compression";
constexpr const char *kMeshoptExtension = "EXT_meshopt_compression";

// The named extension of a glTF object, or null.
const tinygltf::Value *extensionOf(const tinygltf::ExtensionMap &extensions, const char *name)
{
    const auto found = extensions.find(name);
    return found == extensions.end() ? nullptr : &found->second;
}

// Gives a whole number from 0 to 9.0e15, or nothing if the member is absent, not a number,
// negative or fractional. Callers therefore need no test for negative values.
std::optional<int64_t> intMember(const tinygltf::Value &object, const char *key)
{
    if (!object.IsObject() || !object.Has(key))
        return std::nullopt;
    const tinygltf::Value &v = object.Get(key);
    if (!v.IsNumber())
        return std::nullopt;
    const double d = v.GetNumberAsDouble();
    // The range is tested before the cast because converting a double that int64_t cannot hold is
    // undefined; the negated form also turns away NaN. Up to 9.0e15, a double holds each whole
    // number exactly. 3.5 fails the second test, since it casts to 3.
    if (!(d >= 0.0 && d <= 9.0e15) || d != double(int64_t(d)))
        return std::nullopt;
    return int64_t(d);
}

// An absent member, or one that is not a string, gives an empty string, so callers cannot tell
// these from a stated empty one.
std::string stringMember(const tinygltf::Value &object, const char *key)
{
    if (!object.IsObject() || !object.Has(key) || !object.Get(key).IsString())
        return {};
    return object.Get(key).Get<std::string>();
}

// The bytes of a buffer view, checked against its buffer.
std::optional<std::span<const unsigned char>> viewBytes(const tinygltf::Model &model, int index)
{
    if (index < 0 || size_t(index) >= model.bufferViews.size())
        return std::nullopt;
    const tinygltf::BufferView &view = model.bufferViews[size_t(index)];
    if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size())
        return std::nullopt;
    const auto &data = model.buffers[size_t(view.buffer)].data;
    // Comparing with the space left after the offset avoids a sum that could wrap. The span points
    // into the buffer's own storage, so it must not be used after that buffer has grown.
    if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset)
        return std::nullopt;
    return std::span<const unsigned char>(data.data() + view.byteOffset, view.byteLength);
}

// Appends `bytes` to the model's decoded-data buffer as a new view; returns
// the view's index.
int appendView(tinygltf::Model &model, int &decodedBuffer, const std::vector<unsigned char> &bytes)
{
    // The buffer is made on the first call and its number handed back through `decodedBuffer`, so
    // that later calls with the same variable add to it. A negative number means there is none
    // yet.
    if (decodedBuffer < 0) {
        decodedBuffer = int(model.buffers.size());
        model.buffers.emplace_back();
    }
    auto &data = model.buffers[size_t(decodedBuffer)].data;
    // Starts each view at a multiple of four, which suits even four-byte components: after 10
    // bytes, two zeros are added and the next view starts at 12.
    while (data.size() % 4)
        data.push_back(0);
    tinygltf::BufferView view;
    view.buffer = decodedBuffer;
    view.byteOffset = data.size();
    view.byteLength = bytes.size();
    data.insert(data.end(), bytes.begin(), bytes.end());
    model.bufferViews.push_back(view);
    return int(model.bufferViews.size() - 1);
}

// Writes one tightly packed value of `components` numbers of type T for each point. Draco lets
// several points share a stored value, so mapped_index looks up which one a point uses and shared
// values are written out again for each.
template <class T>
void convertInto(const draco::PointAttribute &attribute, size_t points, int components, std::vector<unsigned char> &out)
{
    out.resize(points * size_t(components) * sizeof(T));
    std::vector<T> value(static_cast<size_t>(components), T{});
    for (size_t i = 0; i < points; ++i) {
        // Clears what the previous point left, so that a component the conversion does not write
        // comes out as zero.
        std::fill(value.begin(), value.end(), T{});
        attribute.ConvertValue<T>(attribute.mapped_index(draco::PointIndex(uint32_t(i))), int8_t(components), value.data());
        std::memcpy(out.data() + i * size_t(components) * sizeof(T), value.data(), size_t(components) * sizeof(T));
    }
}

// Replaces each Draco primitive's compressed data with ordinary buffer views and points the
// primitive's existing accessors at them. Returns nothing on success, or a sentence starting with
// "its" that readGltf finishes. After a refusal the model may be half converted and must be
// dropped.
std::optional<std::string> decodeDraco(tinygltf::Model &model, const GltfReadLimits &limits, DecodeBudget &budget)
{
    int decodedBuffer = -1;
    // Runs over all primitives of the model, so the limit holds for their sum and not for each one
    // alone. The budget is charged separately, because it may also cover other reads.
    size_t decodedBytes = 0;
    for (tinygltf::Mesh &mesh : model.meshes) {
        for (tinygltf::Primitive &primitive : mesh.primitives) {
            const tinygltf::Value *ext = extensionOf(primitive.extensions, kDracoExtension);
            if (!ext)
                continue;
            const auto viewIndex = intMember(*ext, "bufferView");
            const auto bytes = viewIndex ? viewBytes(model, int(*viewIndex)) : std::nullopt;
            if (!bytes || !ext->Has("attributes") || !ext->Get("attributes").IsObject())
                return "its Draco data names no readable buffer view.";
            draco::DecoderBuffer buffer;
            buffer.Init(reinterpret_cast<const char *>(bytes->data()), bytes->size());
            const auto type = draco::Decoder::GetEncodedGeometryType(&buffer);
            if (!type.ok())
                return "its Draco data could not be decoded.";
            draco::Decoder decoder;
            std::unique_ptr<draco::PointCloud> cloud;
            const draco::Mesh *dracoMesh = nullptr;
            if (type.value() == draco::TRIANGULAR_MESH) {
                auto decoded = decoder.DecodeMeshFromBuffer(&buffer);
                if (!decoded.ok() || !decoded.value())
                    return "its Draco data could not be decoded.";
                // The cloud owns the decoded mesh, and `dracoMesh` is only a second view of it
                // that gives access to the faces. It stays null for a point cloud, which skips the
                // index step below.
                cloud = std::move(decoded).value();
                dracoMesh = static_cast<const draco::Mesh *>(cloud.get());
            } else if (type.value() == draco::POINT_CLOUD) {
                auto decoded = decoder.DecodePointCloudFromBuffer(&buffer);
                if (!decoded.ok() || !decoded.value())
                    return "its Draco data could not be decoded.";
                cloud = std::move(decoded).value();
            } else {
                return "its Draco data could not be decoded.";
            }
            const size_t points = cloud->num_points();
            const tinygltf::Value &attributes = ext->Get("attributes");
            for (const std::string &name : attributes.Keys()) {
                // The extension maps an attribute's name to Draco's unique id, while the primitive
                // maps the same name to an accessor. Both are needed: the id finds the data and
                // the accessor says in which form to write it.
                const auto uniqueId = intMember(attributes, name.c_str());
                const auto target = primitive.attributes.find(name);
                if (!uniqueId || target == primitive.attributes.end() || target->second < 0 ||
                    size_t(target->second) >= model.accessors.size())
                    return "its Draco data names the attribute " + name + " the primitive does not have.";
                tinygltf::Accessor &accessor = model.accessors[size_t(target->second)];
                // The accessor's count stays as the document states it, so it must equal the
                // number of points written, or later reads would run past the new view or miss
                // part of it.
                if (accessor.count != points)
                    return "its Draco data decodes to " + std::to_string(points) + " points where the model states " +
                           std::to_string(accessor.count) + ".";
                const draco::PointAttribute *attribute = cloud->GetAttributeByUniqueId(uint32_t(*uniqueId));
                const int components = gltfComponentCount(accessor.type);
                if (!attribute || components == 0 || components > 4)
                    return "its Draco data lacks the attribute " + name + ".";
                // A component size below one is counted as one byte. The sum is checked and taken
                // before convertInto allocates: 1000 points of three floats count as 1000 * 3 * 4
                // = 12000 bytes.
                const size_t attributeBytes =
                    points * size_t(components) * size_t(std::max(gltfComponentSize(accessor.componentType), 1));
                decodedBytes += attributeBytes;
                if (decodedBytes > limits.maximumDecodedBytes)
                    return "its Draco data decodes to more than " + std::to_string(limits.maximumDecodedBytes >> 20) + " MiB.";
                if (!budget.take(attributeBytes))
                    return "its Draco data decodes to " + budget.overSentence();
                std::vector<unsigned char> out;
                // Converts to the component type the accessor already states, so that field needs
                // no change.
                switch (accessor.componentType) {
                case TINYGLTF_COMPONENT_TYPE_FLOAT: convertInto<float>(*attribute, points, components, out); break;
                case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: convertInto<uint8_t>(*attribute, points, components, out); break;
                case TINYGLTF_COMPONENT_TYPE_BYTE: convertInto<int8_t>(*attribute, points, components, out); break;
                case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: convertInto<uint16_t>(*attribute, points, components, out); break;
                case TINYGLTF_COMPONENT_TYPE_SHORT: convertInto<int16_t>(*attribute, points, components, out); break;
                case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: convertInto<uint32_t>(*attribute, points, components, out); break;
                default: return "its Draco attribute " + name + " has an unknown component type.";
                }
                accessor.bufferView = appendView(model, decodedBuffer, out);
                // The new view holds this attribute alone, from its first byte. An offset or
                // sparse values meant for the old layout would shift or overwrite the decoded
                // numbers.
                accessor.byteOffset = 0;
                accessor.sparse = {};
            }
            // Puts back the index accessor that readGltf moved into the extension. This has to
            // come before the test below, which looks at primitive.indices.
            if (const auto indices = intMember(*ext, kDracoIndices); indices && *indices < int64_t(model.accessors.size()))
                primitive.indices = int(*indices);
            if (dracoMesh && primitive.indices >= 0 && size_t(primitive.indices) < model.accessors.size()) {
                tinygltf::Accessor &accessor = model.accessors[size_t(primitive.indices)];
                const size_t faces = dracoMesh->num_faces();
                if (faces * 3 != accessor.count)
                    return "its Draco data decodes to " + std::to_string(faces * 3) + " indices where the model states " +
                           std::to_string(accessor.count) + ".";
                // Three indices of four bytes make 12 bytes a face: 200 faces give 600 indices in
                // 2400 bytes.
                decodedBytes += faces * 12;
                if (decodedBytes > limits.maximumDecodedBytes)
                    return "its Draco data decodes to more than " + std::to_string(limits.maximumDecodedBytes >> 20) + " MiB.";
                if (!budget.take(faces * 12))
                    return "its Draco data decodes to " + budget.overSentence();
                std::vector<unsigned char> out(faces * 12);
                for (size_t f = 0; f < faces; ++f) {
                    const auto &face = dracoMesh->face(draco::FaceIndex(uint32_t(f)));
                    for (int k = 0; k < 3; ++k) {
                        const uint32_t index = face[size_t(k)].value();
                        // The attributes decoded above hold exactly `points` values, so a larger
                        // index would send whoever draws the primitive beyond them.
                        if (index >= points)
                            return "its Draco data names a point it does not have.";
                        std::memcpy(out.data() + f * 12 + size_t(k) * 4, &index, 4);
                    }
                }
                accessor.bufferView = appendView(model, decodedBuffer, out);
                accessor.byteOffset = 0;
                // Indices are always written as 32-bit numbers, whatever the document stated, so
                // the accessor's type has to follow.
                accessor.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
                accessor.type = TINYGLTF_TYPE_SCALAR;
            }
            // Marks the primitive as plain. It comes last because `ext` points into the entry that
            // is erased here.
            primitive.extensions.erase(kDracoExtension);
        }
    }
    return std::nullopt;
}

// Decodes each compressed view into the place the view itself describes, usually a fallback buffer
// served as zeros, so accessors keep their view and offset. As in decodeDraco, a refusal starts
// with "its" and leaves the model partly decoded.
std::optional<std::string> decodeMeshopt(tinygltf::Model &model, const GltfReadLimits &limits)
{
    size_t decodedBytes = 0;
    for (tinygltf::BufferView &view : model.bufferViews) {
        const tinygltf::Value *ext = extensionOf(view.extensions, kMeshoptExtension);
        if (!ext)
            continue;
        const auto source = intMember(*ext, "buffer");
        // Only the offset may be left out, and it then counts as 0. Mode and filter stay empty
        // when absent; an empty mode is refused below, while an empty filter means none.
        const auto offset = intMember(*ext, "byteOffset").value_or(0);
        const auto length = intMember(*ext, "byteLength");
        const auto stride = intMember(*ext, "byteStride");
        const auto count = intMember(*ext, "count");
        const std::string mode = stringMember(*ext, "mode");
        const std::string filter = stringMember(*ext, "filter");
        if (!source || !length || !stride || !count || size_t(*source) >= model.buffers.size())
            return "its meshopt data is not described whole.";
        const auto &input = model.buffers[size_t(*source)].data;
        if (uint64_t(offset) > input.size() || uint64_t(*length) > input.size() - uint64_t(offset))
            return "its meshopt data reaches beyond its buffer.";
        // These bounds keep the product below from overflowing: at most 256 times a 32-bit count,
        // which is under 2^40.
        if (*stride <= 0 || *stride > 256 || *count > int64_t(std::numeric_limits<uint32_t>::max()))
            return "its meshopt data states an impossible layout.";
        const uint64_t size = uint64_t(*stride) * uint64_t(*count);
        // A view may be larger than what is decoded but not smaller: a stride of 12 and a count of
        // 1000 need 12000 bytes.
        if (size > view.byteLength)
            return "its meshopt data decodes to " + std::to_string(size) + " bytes where its view holds " +
                   std::to_string(view.byteLength) + ".";
        decodedBytes += size;
        if (decodedBytes > limits.maximumDecodedBytes)
            return "its meshopt data decodes to more than " + std::to_string(limits.maximumDecodedBytes >> 20) + " MiB.";
        if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size())
            return "its meshopt data has no place to decode into.";
        auto &output = model.buffers[size_t(view.buffer)].data;
        // The view's stated length is not enough to go by, since the decoder writes straight into
        // the buffer. The room is measured against the bytes the buffer really has.
        if (view.byteOffset > output.size() || size > output.size() - view.byteOffset)
            return "its meshopt data has no place to decode into.";
        unsigned char *destination = output.data() + view.byteOffset;
        const unsigned char *encoded = input.data() + offset;
        int rc = -1;
        if (mode == "ATTRIBUTES") {
            // meshoptimizer treats stride and count rules as preconditions, not as errors it
            // returns, so they are checked before the call. The same goes for the index modes
            // below: two or four bytes an index, and whole triangles for TRIANGLES.
            if (*stride % 4)
                return "its meshopt data states an impossible layout.";
            rc = meshopt_decodeVertexBuffer(destination, size_t(*count), size_t(*stride), encoded, size_t(*length));
        } else if (mode == "TRIANGLES" || mode == "INDICES") {
            if ((*stride != 2 && *stride != 4) || (mode == "TRIANGLES" && *count % 3))
                return "its meshopt data states an impossible layout.";
            rc = mode == "TRIANGLES"
                     ? meshopt_decodeIndexBuffer(destination, size_t(*count), size_t(*stride), encoded, size_t(*length))
                     : meshopt_decodeIndexSequence(destination, size_t(*count), size_t(*stride), encoded, size_t(*length));
        } else {
            return "its meshopt data has the unknown mode " + mode + ".";
        }
        if (rc != 0)
            return "its meshopt data could not be decoded.";
        // Filters work in place on the decoded values, so they can run only after a decode that
        // succeeded. They keep count and stride, and so the size checked above still holds.
        if (filter == "OCTAHEDRAL") {
            if (*stride != 4 && *stride != 8)
                return "its meshopt data states an impossible layout.";
            meshopt_decodeFilterOct(destination, size_t(*count), size_t(*stride));
        } else if (filter == "QUATERNION") {
            if (*stride != 8)
                return "its meshopt data states an impossible layout.";
            meshopt_decodeFilterQuat(destination, size_t(*count), size_t(*stride));
        } else if (filter == "EXPONENTIAL") {
            meshopt_decodeFilterExp(destination, size_t(*count), size_t(*stride));
        } else if (!filter.empty() && filter != "NONE") {
            return "its meshopt data has the unknown filter " + filter + ".";
        }
        // From here on the view reads as an ordinary one. `ext` points into the erased entry and
        // must not be used after this.
        view.extensions.erase(kMeshoptExtension);
    }
    return std::nullopt;
}

// The sentence for a texture that exists only as KTX2, when one does.
std::optional<std::string> ktx2Refusal(const tinygltf::Model &model, const std::set<int> &ktx2Images)
{
    // A model that requires the extension is refused at once, without looking at its textures.
    for (const std::string &required : model.extensionsRequired)
        if (required == "KHR_texture_basisu")
            return "its textures are KTX2 (Basis Universal) images, which this program cannot decode.";
    for (const tinygltf::Texture &texture : model.textures) {
        // A KTX2 image is no obstacle while the texture also has a source that was decoded. A
        // texture without a usable source is refused here only if KTX2 is the cause: its source is
        // such an image, or it carries the extension.
        const bool usable =
            texture.source >= 0 && size_t(texture.source) < model.images.size() && !ktx2Images.count(texture.source);
        if (!usable && (ktx2Images.count(texture.source) || texture.extensions.count("KHR_texture_basisu")))
            return "its textures are KTX2 (Basis Universal) images, which this program cannot decode.";
    }
    return std::nullopt;
}

} // namespace

// Judges by the first byte that is not white space and does not parse, so a true result does not
// promise valid JSON. Empty or blank input gives false.
bool isJsonGltf(std::span<const std::byte> bytes)
{
    for (const std::byte b : bytes) {
        const char c = char(b);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        return c == '{';
    }
    return false;
}

// Tells the caller what to fetch before readGltf is called. Gives the addresses as the document
// writes them, buffers before images and each one once, or a sentence if the JSON cannot be read.
// Items without a text "uri" are passed over.
std::variant<std::vector<std::string>, std::string> gltfFileReferences(std::span<const std::byte> bytes)
{
    const auto doc = vesk::base::parseBoundedJson(textOf(bytes));
    if (!doc || !doc->is_object())
        return std::string("The glTF document is not JSON.");
    std::vector<std::string> out;
    for (const char *kind : {"buffers", "images"}) {
        const auto list = doc->find(kind);
        if (list == doc->end() || !list->is_array())
            continue;
        for (const json &item : *list) {
            if (!item.is_object() || !item.contains("uri") || !item["uri"].is_string())
                continue;
            const std::string uri = item["uri"].get<std::string>();
            // "data:" addresses carry their content with them, so there is nothing to fetch.
            if (uri.rfind("data:", 0) == 0 || std::find(out.begin(), out.end(), uri) != out.end())
                continue;
            out.push_back(uri);
        }
    }
    return out;
}

// Gives either the finished model or a sentence for the user. Bytes taken from a budget the caller
// passes in stay taken, even when the model is refused.
GltfReadResult readGltf(std::span<const std::byte> bytes, const GltfFiles &files, const GltfReadLimits &limits,
                        DecodeBudget *budget)
{
    // Used only when the caller passes no budget, so that a model read alone is still bounded.
    DecodeBudget ownBudget(limits.maximumModelBytes);
    ReadState state;
    state.files = &files;
    state.budget = budget ? budget : &ownBudget;
    std::string_view jsonText;
    const bool binary = bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0;
    if (binary) {
        // The header takes 12 bytes and the first chunk's length and type another 8, so the JSON
        // text starts at byte 20. With fewer bytes the reads below would leave the span.
        if (bytes.size() < 20)
            return std::string("The glTF model could not be read.");
        const uint32_t length = readU32(bytes, 8);
        if (readU32(bytes, 4) != 2)
            return std::string("The glTF model could not be read.");
        // The stated length, not the span's size, bounds everything after this. The lower bound of
        // 20 keeps `length - 20` below from wrapping.
        if (length > bytes.size() || length < 20)
            return std::string("The glTF model could not be read.");
        const uint32_t jsonLength = readU32(bytes, 12);
        if (readU32(bytes, 16) != 0x4E4F534Au || uint64_t(jsonLength) > length - 20)
            return std::string("The glTF model could not be read.");
        jsonText = textOf(bytes.subspan(20, jsonLength));
        // The next chunk starts at a multiple of four: 101 bytes of JSON are rounded up to 104, so
        // it starts at 124, with its length there, its type at 128 and its data at 132.
        const uint64_t binStart = 20 + uint64_t((jsonLength + 3) & ~3u);
        // The binary chunk is optional. With no room for a chunk header, or with a chunk of
        // another type, `state.bin` stays empty.
        if (binStart + 8 <= length) {
            const uint32_t binLength = readU32(bytes, size_t(binStart));
            if (readU32(bytes, size_t(binStart) + 4) == 0x004E4942u) {
                if (uint64_t(binLength) > length - binStart - 8)
                    return std::string("The glTF model could not be read.");
                state.bin = bytes.subspan(size_t(binStart) + 8, binLength);
            }
        }
    } else {
        jsonText = textOf(bytes);
    }
    auto doc = vesk::base::parseBoundedJson(jsonText);
    if (!doc || !doc->is_object())
        return std::string("The glTF model could not be read.");
    // Every field read here is read by its type: a field of another type
    // refuses the model with a sentence that names it.
    const auto unsignedField = [](const json &object, const char *key) -> std::variant<std::optional<uint64_t>, bool> {
        const auto found = object.find(key);
        if (found == object.end())
            return std::optional<uint64_t>();
        if (!found->is_number_unsigned())
            return false;
        return std::optional<uint64_t>(found->get<uint64_t>());
    };
    const auto notA = [](const std::string &what, const char *key, const char *kind) {
        return "The glTF model's " + what + " gives " + key + " as something other than " + kind + ".";
    };
    // Every buffer gets an address the file callbacks serve: the binary
    // chunk, zeros for a meshopt fallback buffer, or a fetched file. The
    // bytes they state are taken from the budget before any is read: the
    // reader holds each buffer at exactly its stated length.
    std::vector<uint64_t> bufferLengths;
    if (auto buffers = doc->find("buffers"); buffers != doc->end() && buffers->is_array()) {
        size_t fallbackBytes = 0;
        for (size_t i = 0; i < buffers->size(); ++i) {
            json &buffer = (*buffers)[i];
            const std::string what = "buffer " + std::to_string(i);
            if (!buffer.is_object())
                return "The glTF model's " + what + " is not described.";
            const auto stated = unsignedField(buffer, "byteLength");
            if (std::holds_alternative<bool>(stated) || !std::get<std::optional<uint64_t>>(stated))
                return notA(what, "byteLength", "a length");
            const uint64_t length = *std::get<std::optional<uint64_t>>(stated);
            // Added before any `continue`, so that a buffer's number is also its place in this
            // list; the view check below relies on that.
            bufferLengths.push_back(length);
            if (!state.budget->take(length))
                return "The glTF model's buffers hold " + state.budget->overSentence();
            if (buffer.contains("uri") && buffer["uri"].is_string())
                continue;
            // Only a buffer without an address of its own gets this far. One that is neither a
            // fallback nor the first of a binary model is left as it is, for tinygltf to judge.
            const json *ext = nullptr;
            if (const auto e = buffer.find("extensions"); e != buffer.end() && e->is_object())
                if (const auto m = e->find(kMeshoptExtension); m != e->end() && m->is_object())
                    ext = &*m;
            bool fallback = false;
            if (ext) {
                if (const auto f = ext->find("fallback"); f != ext->end()) {
                    if (!f->is_boolean())
                        return notA(what, "fallback", "true or false");
                    fallback = f->get<bool>();
                }
            }
            if (fallback) {
                // A fallback buffer costs the document no bytes, so its stated length is held to
                // the decoding limit before readFile allocates it.
                fallbackBytes += length;
                if (fallbackBytes > limits.maximumDecodedBytes)
                    return "The glTF model's meshopt data decodes to more than " +
                           std::to_string(limits.maximumDecodedBytes >> 20) + " MiB.";
                const std::string name = kFallbackPrefix + std::to_string(i);
                state.fallbackSizes[name] = length;
                buffer["uri"] = name;
            } else if (binary && i == 0) {
                // The chunk is padded to 4 bytes; the buffer is what it says.
                if (length > state.bin.size())
                    return std::string("The glTF model could not be read.");
                // Cuts off the padding: a buffer of 10 bytes in a chunk of 12 is served as 10.
                state.bin = state.bin.subspan(0, length);
                buffer["uri"] = kBinFile;
            }
        }
    }
    // Every buffer view lies inside the buffer it names.
    if (auto views = doc->find("bufferViews"); views != doc->end() && views->is_array()) {
        for (size_t i = 0; i < views->size(); ++i) {
            const json &view = (*views)[i];
            const std::string what = "buffer view " + std::to_string(i);
            if (!view.is_object())
                return "The glTF model's " + what + " is not described.";
            const auto buffer = unsignedField(view, "buffer");
            const auto offset = unsignedField(view, "byteOffset");
            const auto length = unsignedField(view, "byteLength");
            if (std::holds_alternative<bool>(buffer) || !std::get<std::optional<uint64_t>>(buffer))
                return notA(what, "buffer", "a buffer's number");
            if (std::holds_alternative<bool>(offset))
                return notA(what, "byteOffset", "an offset");
            if (std::holds_alternative<bool>(length) || !std::get<std::optional<uint64_t>>(length))
                return notA(what, "byteLength", "a length");
            const uint64_t index = *std::get<std::optional<uint64_t>>(buffer);
            // A missing byteOffset means 0, whereas a missing buffer or byteLength was refused
            // above.
            const ViewRange range{std::get<std::optional<uint64_t>>(offset).value_or(0),
                                  *std::get<std::optional<uint64_t>>(length)};
            if (index >= bufferLengths.size())
                return "The glTF model's " + what + " names a buffer it does not have.";
            // With a buffer of 100 bytes and an offset of 80, a length of 30 is more than the 20
            // left and is refused. The first test keeps the subtraction from wrapping.
            if (range.offset > bufferLengths[size_t(index)] || range.length > bufferLengths[size_t(index)] - range.offset)
                return "The glTF model's " + what + " reaches beyond its buffer.";
            state.views.push_back(range);
        }
    }
    // The index accessor of a Draco primitive has no buffer view until the
    // data is decoded, which the glTF parser refuses: the index goes into
    // the extension meanwhile.
    if (auto meshes = doc->find("meshes"); meshes != doc->end() && meshes->is_array()) {
        for (json &mesh : *meshes) {
            if (!mesh.is_object() || !mesh.contains("primitives") || !mesh["primitives"].is_array())
                continue;
            for (json &primitive : mesh["primitives"]) {
                if (!primitive.is_object() || !primitive.contains("indices") || !primitive.contains("extensions") ||
                    !primitive["extensions"].is_object())
                    continue;
                json &extensions = primitive["extensions"];
                if (!extensions.contains(kDracoExtension) || !extensions[kDracoExtension].is_object())
                    continue;
                extensions[kDracoExtension][kDracoIndices] = primitive["indices"];
                // The value was copied into the extension just before, so nothing is lost;
                // decodeDraco sets the primitive's index again.
                primitive.erase("indices");
            }
        }
    }
    const std::string rewritten = doc->dump();
    // Frees the parsed document before tinygltf builds its own from the text, so that both are not
    // held at once.
    doc.reset();

    tinygltf::TinyGLTF loader;
    // tinygltf keeps the address of `state` here and in the file callbacks, so `state` has to
    // outlive the load.
    loader.SetImageLoader(loadImage, &state);
    tinygltf::FsCallbacks fs{};
    fs.FileExists = fileExists;
    fs.ExpandFilePath = expandPath;
    fs.ReadWholeFile = readFile;
    fs.WriteWholeFile = writeFile;
    fs.user_data = &state;
    loader.SetFsCallbacks(fs);
    tinygltf::Model model;
    std::string error, warning;
    bool ok = false;
    try {
        // The rewritten text is plain JSON even for a binary model, whose chunk is now reached
        // through its made-up address. The empty base directory adds nothing to the paths.
        ok = loader.LoadASCIIFromString(&model, &error, &warning, rewritten.data(), unsigned(rewritten.size()), "");
    } catch (const std::exception &) {
        ok = false;
    }
    if (!ok) {
        // The most precise reason goes first: a refused image, then a file that was not at hand,
        // then the general sentence.
        if (!state.refusal.empty())
            return "The glTF model's " + state.refusal;
        if (!state.missing.empty())
            return "The glTF model names the file " + state.missing + ", which could not be fetched.";
        return std::string("The glTF model could not be read.");
    }
    for (const std::string &required : model.extensionsRequired) {
        if (required.empty())
            return std::string("The glTF model requires an extension without a name.");
        // Let through here because ktx2Refusal has a clearer sentence for it.
        if (required == "KHR_texture_basisu")
            continue;
        if (!kReadableExtensions.count(required))
            return "The glTF model requires the extension " + required + ", which this program does not read.";
    }
    // Comes before the decoding, so a model with too many instances is refused without that work.
    if (auto refusal = nodeInstanceRefusal(model))
        return *refusal;
    // The order matters: decodeDraco reads its input from buffer views, so views packed with
    // meshopt must be unpacked first. The KTX2 check decodes nothing and can spare both steps.
    std::optional<std::string> refusal = ktx2Refusal(model, state.ktx2Images);
    if (!refusal)
        refusal = decodeMeshopt(model, limits);
    if (!refusal)
        refusal = decodeDraco(model, limits, *state.budget);
    if (refusal) {
        // The reasons read "its …": the model's sentence starts with "Its".
        (*refusal)[0] = 'I';
        return *refusal;
    }
    return model;
}

// Counts the nodes as drawn, where a node reached by several ways counts more than once, which can
// far exceed the number of nodes listed. Exactly kMaximumNodeInstances is still accepted.
// `subject` opens the sentence.
std::optional<std::string> nodeInstanceRefusal(const tinygltf::Model &model, const std::string &subject)
{
    const uint64_t instances = gltfNodeInstanceCount(gltfSceneGraph(model));
    if (instances <= kMaximumNodeInstances)
        return std::nullopt;
    return subject + " nodes are shared into " + std::to_string(instances) + " instances, more than the " +
           std::to_string(kMaximumNodeInstances) + " this program draws.";
}

// Takes all the bytes or none, and may be called from several threads at once.
bool DecodeBudget::take(uint64_t bytes)
{
    uint64_t taken = m_taken.load();
    do {
        // Written as a subtraction so that a huge `bytes` cannot wrap: with a maximum of 100 and
        // 90 taken, a request for 20 is more than the 10 left and fails.
        if (taken > m_maximum || bytes > m_maximum - taken)
            return false;
    } while (!m_taken.compare_exchange_weak(taken, taken + bytes));
    return true;
}

// Gives only the end of a sentence, which callers put behind words such as "images decode to ".
// The shift turns bytes into whole MiB, rounded down: 536870912 becomes 512.
std::string DecodeBudget::overSentence() const
{
    return "more than the " + std::to_string(m_maximum >> 20) + " MiB one tile may hold.";
}

} // namespace vesk::map::tiles
