#pragma once

// Building the glTF models the 3D Tiles readers make: buffer views and
// accessors appended to a model's one buffer, the relative-to-centre and
// Z-up marks, and models wrapped under a node of another.

#include <glm/mat4x4.hpp>
#include <tiny_gltf.h>

#include <array>
#include <cstddef>
#include <vector>

namespace vesk::map::tiles::tiles3d {

void setRtc(tinygltf::Model &model, const std::array<double, 3> &rtc);
void setZUp(tinygltf::Model &model);

// Appends `values` to the model's first buffer (8-byte aligned) as a new
// view; its index.
template <class T>
int addView(tinygltf::Model &model, const std::vector<T> &values)
{
    auto &data = model.buffers[0].data;
    while (data.size() % 8)
        data.push_back(0);
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = data.size();
    view.byteLength = values.size() * sizeof(T);
    const auto *p = reinterpret_cast<const unsigned char *>(values.data());
    data.insert(data.end(), p, p + view.byteLength);
    model.bufferViews.push_back(view);
    return int(model.bufferViews.size() - 1);
}

int addAccessor(tinygltf::Model &model, int view, int componentType, int type, size_t count, bool normalized = false);

// Wraps a model's scene under one node and adds it to `into`, its indices
// moved past what `into` holds.
void appendModel(tinygltf::Model &into, tinygltf::Model &&from, const glm::dmat4 &frame, const tinygltf::Value *instances);

// A glTF 2.0 model with nothing in it, marked Z-up.
tinygltf::Model emptyZUpModel();

} // namespace vesk::map::tiles::tiles3d
