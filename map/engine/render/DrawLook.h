#pragma once

#include <glm/glm.hpp>

#include <array>
#include <vector>

namespace vesk::map::engine {

// How far triangles reach, in their model units: the sphere about the
// vertices they use and their longest edge (negative: not known, as for
// primitives other than triangle lists).
struct TriangleReach {
    glm::dvec3 centre{0.0};
    double radius = 0.0;
    double longestEdge = -1.0;
};

// The triangles of a chunk: the terrain's index lists are staged as
// chunks of this many triangles, each with its reach, and the renderer
// leaves out the chunks that lie outside the view.
inline constexpr int kReachChunkTriangles = 128;

// Where a primitive of a tile stands and how it is shaded: what staging
// reads from the model and the renderer draws with, the same on both sides
// of the upload.
struct DrawLook {
    glm::dmat4 transform{1.0}; // model to Earth-fixed
    // Model to Earth-fixed of each instance when the primitive is drawn
    // more than once; empty: once, with `transform`.
    std::vector<glm::dmat4> instances;
    TriangleReach reach;               // staged for terrain only
    std::vector<TriangleReach> chunks; // terrain: of each kReachChunkTriangles triangles in index order
    std::array<float, 4> baseColour{1.0f, 1.0f, 1.0f, 1.0f};
    bool translucent = false;
    bool alphaMask = false;
    float alphaCutoff = 0.5f;
    bool doubleSided = false;
    bool lit = false;
    bool hasColour = false;
    bool hasTexture = false;
    // The base colour and vertex colours are the display's own values (the
    // program's own scenes), not glTF's linear ones.
    bool displayColours = false;
};

// What a tileset tells the renderer about all its models, through its
// options' renderer options.
struct ModelRendererOptions {
    // The models' colours are the display's own values: set by the
    // program's own scenes, whose colours are chosen as they are shown.
    bool displayColours = false;
};

} // namespace vesk::map::engine
