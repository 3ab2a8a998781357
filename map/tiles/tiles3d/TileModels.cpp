/*
 * Helpers that build glTF models and join them into one. appendModel moves the arrays of one model
 * to the end of another's and shifts the indices between them by the counts that were there
 * before. What it adds hangs under a new wrapper node in scene 0, whose matrix must carry the
 * source's centre and up axis, since that model-level metadata is not copied. The other helpers
 * write this metadata or add single entries to a model being built.
 */
#include "map/tiles/tiles3d/TileModels.h"

#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <string>

namespace vesk::map::tiles::tiles3d {

// Replaces a centre already set and leaves the model's other extensions alone.
void setRtc(tinygltf::Model &model, const std::array<double, 3> &rtc)
{
    tinygltf::Value::Object centre;
    centre["center"] =
        tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(rtc[0]), tinygltf::Value(rtc[1]), tinygltf::Value(rtc[2])});
    model.extensions["CESIUM_RTC"] = tinygltf::Value(centre);
}

void setZUp(tinygltf::Model &model)
{
    // Extras that are an object keep their other members; extras of any other kind are replaced.
    tinygltf::Value::Object extras =
        model.extras.IsObject() ? model.extras.Get<tinygltf::Value::Object>() : tinygltf::Value::Object{};
    extras["gltfUpAxis"] = tinygltf::Value(2);
    model.extras = tinygltf::Value(extras);
}

// The accessor starts at the beginning of its view and has no bounds; a caller that needs
// minValues and maxValues fills them in afterwards. The returned index stays valid while entries
// are only appended.
int addAccessor(tinygltf::Model &model, int view, int componentType, int type, size_t count, bool normalized)
{
    tinygltf::Accessor accessor;
    accessor.bufferView = view;
    accessor.componentType = componentType;
    accessor.type = type;
    accessor.count = count;
    accessor.normalized = normalized;
    model.accessors.push_back(accessor);
    return int(model.accessors.size() - 1);
}

// `from` is left moved-out and must not be used afterwards. `instances`, when given, must already
// use the indices of `into`, as it is attached unshifted.
void appendModel(tinygltf::Model &into, tinygltf::Model &&from, const glm::dmat4 &frame, const tinygltf::Value *instances)
{
    // These counts must be taken before anything is pushed, as they are the shifts for all that
    // follows.
    const int buffers = int(into.buffers.size()), views = int(into.bufferViews.size()), accessors = int(into.accessors.size());
    const int images = int(into.images.size()), samplers = int(into.samplers.size()), textures = int(into.textures.size());
    const int materials = int(into.materials.size()), meshes = int(into.meshes.size()), nodes = int(into.nodes.size());
    // Negative means no reference in glTF indices and stays so: with 3 accessors already there, 2
    // becomes 5 while -1 stays -1.
    const auto move = [](int index, int by) { return index >= 0 ? index + by : index; };
    const auto moveTexture = [&](auto &info) { info.index = move(info.index, textures); };
    for (auto &b : from.buffers)
        into.buffers.push_back(std::move(b));
    for (auto &v : from.bufferViews) {
        v.buffer = move(v.buffer, buffers);
        into.bufferViews.push_back(std::move(v));
    }
    for (auto &a : from.accessors) {
        a.bufferView = move(a.bufferView, views);
        // Sparse data names buffer views of its own, which are not shifted here; left in, they
        // would point at the wrong views.
        a.sparse = {};
        into.accessors.push_back(std::move(a));
    }
    for (auto &i : from.images) {
        i.bufferView = move(i.bufferView, views);
        into.images.push_back(std::move(i));
    }
    for (auto &s : from.samplers)
        into.samplers.push_back(std::move(s));
    for (auto &t : from.textures) {
        t.source = move(t.source, images);
        t.sampler = move(t.sampler, samplers);
        t.extensions.clear();
        into.textures.push_back(std::move(t));
    }
    for (auto &m : from.materials) {
        moveTexture(m.pbrMetallicRoughness.baseColorTexture);
        moveTexture(m.pbrMetallicRoughness.metallicRoughnessTexture);
        moveTexture(m.normalTexture);
        moveTexture(m.occlusionTexture);
        moveTexture(m.emissiveTexture);
        into.materials.push_back(std::move(m));
    }
    for (auto &mesh : from.meshes) {
        for (auto &p : mesh.primitives) {
            for (auto &[name, index] : p.attributes)
                index = move(index, accessors);
            p.indices = move(p.indices, accessors);
            p.material = move(p.material, materials);
            // Morph targets hold accessor indices of the source that are not shifted here, so they
            // are dropped.
            p.targets.clear();
            p.extensions.clear();
        }
        into.meshes.push_back(std::move(mesh));
    }
    // Shifts indices inside an extension, where the member is either one number or an object of
    // numbers. With 10 accessors already there, {"TRANSLATION": 4} becomes 14. The changed copy is
    // then assigned back.
    const auto moveAccessorMembers = [&](tinygltf::Value &object, const char *key, int by) {
        if (!object.IsObject() || !object.Has(key))
            return;
        tinygltf::Value::Object copy = object.Get<tinygltf::Value::Object>();
        tinygltf::Value &member = copy[key];
        if (member.IsObject()) {
            tinygltf::Value::Object inner = member.Get<tinygltf::Value::Object>();
            for (auto &[name, value] : inner)
                if (value.IsNumber())
                    value = tinygltf::Value(int(value.GetNumberAsDouble()) + by);
            member = tinygltf::Value(inner);
        } else if (member.IsNumber()) {
            member = tinygltf::Value(int(member.GetNumberAsDouble()) + by);
        }
        object = tinygltf::Value(copy);
    };
    for (auto &n : from.nodes) {
        n.mesh = move(n.mesh, meshes);
        for (int &child : n.children)
            child = move(child, nodes);
        // Skins and cameras are not brought over, so an old index would name nothing or something
        // foreign.
        n.skin = -1;
        n.camera = -1;
        if (auto gpu = n.extensions.find("EXT_mesh_gpu_instancing"); gpu != n.extensions.end())
            moveAccessorMembers(gpu->second, "attributes", accessors);
        // Happens when an instanced model is itself merged, for example inside a composite; its
        // matrices have moved to a later view.
        if (auto own = n.extensions.find("VESK_instances"); own != n.extensions.end())
            moveAccessorMembers(own->second, "bufferView", views);
        into.nodes.push_back(std::move(n));
    }
    tinygltf::Node wrapper;
    wrapper.matrix.assign(glm::value_ptr(frame), glm::value_ptr(frame) + 16);
    // An unset or out-of-range default falls back to the first scene. Nodes of other scenes are
    // copied too, but nothing links to them.
    int scene = from.defaultScene;
    if (scene < 0 || size_t(scene) >= from.scenes.size())
        scene = from.scenes.empty() ? -1 : 0;
    if (scene >= 0) {
        for (int n : from.scenes[size_t(scene)].nodes)
            wrapper.children.push_back(move(n, nodes));
    } else {
        // Without a scene each mesh gets a node of its own, or it would not be drawn. The size is
        // still right here, since only the elements were moved out.
        for (size_t i = 0; i < from.meshes.size(); ++i) {
            tinygltf::Node holder;
            holder.mesh = meshes + int(i);
            into.nodes.push_back(holder);
            wrapper.children.push_back(int(into.nodes.size() - 1));
        }
    }
    if (instances)
        wrapper.extensions["VESK_instances"] = *instances;
    for (const std::string &e : from.extensionsUsed)
        if (std::find(into.extensionsUsed.begin(), into.extensionsUsed.end(), e) == into.extensionsUsed.end())
            into.extensionsUsed.push_back(e);
    // Pushed last, after any holder nodes, so its index is the final one.
    into.nodes.push_back(std::move(wrapper));
    if (into.scenes.empty())
        into.scenes.emplace_back();
    into.defaultScene = 0;
    into.scenes[0].nodes.push_back(int(into.nodes.size() - 1));
}

// Has neither buffer nor scene yet: readI3dm adds the buffer for its matrices, and appendModel
// makes the scene on first use.
tinygltf::Model emptyZUpModel()
{
    tinygltf::Model model;
    model.asset.version = "2.0";
    setZUp(model);
    return model;
}

} // namespace vesk::map::tiles::tiles3d
