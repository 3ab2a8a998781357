#pragma once
// What the renderer's files share (Renderer.cpp, RendererSymbols.cpp,
// RendererWarmUp.cpp): the
// vertex of the line pass, the sprite run and terrain parts of software
// rasterisers and the blending switch. Not for use outside the renderer.

#include "map/engine/render/DrawLook.h"
#include "map/engine/render/FrameView.h"

#include <glm/glm.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::map::engine::detail {

// The vertex of the line pass: NDC x, y, depth, u, v, rgba,
// along, across.
struct StreamVertex {
    float x, y, z;
    float u, v;
    float r, g, b, a;
    float along, across;
};
static_assert(sizeof(StreamVertex) == 44);

// The symbols a software rasteriser is given before the sprite pass waits.
constexpr std::size_t kSoftwareSpriteRun = 20000;

// The parts a software rasteriser is given the terrain pass in.
constexpr int kSoftwareTerrainParts = 3;

// For the terrain draws of a frame, by their index counts in drawing order
// (0 for a tile that draws nothing): whether the driver is given the draws
// so far after each, so that `parts` parts of about the same number of
// indices reach it one after the other. A part ends after the tile whose
// draws reach its share; never after the last tile that draws (the frame's
// end gives the driver the rest), so that few tiles make fewer parts.
std::vector<bool> terrainFlushes(const std::vector<std::int64_t> &indexCounts, int parts);

// terrainFlushes with, for more than one part, the first tile that draws
// ending a part of its own (unless no tile after it draws): the driver
// starts rasterising the frame's first draws while it takes in the rest.
std::vector<bool> terrainFlushesStartingEarly(const std::vector<std::int64_t> &indexCounts, int parts);

// How many times its longest triangle edge a terrain draw must lie from
// the eye to take its logarithmic depth at its vertices.
constexpr double kVertexDepthDistance = 32.0;

// Whether a terrain draw of `reach`, placed by `transform`, may take its
// logarithmic depth at its vertices, seen from `eye`: when the sphere about
// its vertices lies at least kVertexDepthDistance of its longest edges
// from the eye. The eye distances across any of its triangles that a view
// of 30 degrees shows then lie within 1/25 of each other, and the depth
// interpolated between the vertices strays from that of the eye distance
// by less than 1/5,000 of the distance (2 cm at 100 m, a quarter of a
// pixel's width at 1280 x 720). Never for a reach not known.
bool depthAtVertices(const TriangleReach &reach, const glm::dmat4 &transform, const glm::dvec3 &eye);

// The largest factor by which the transform stretches a length: the
// longest of its three axes.
double largestStretch(const glm::dmat4 &transform);

// A ball about the Earth's centre through which the eye sees no point:
// every ray from the eye that meets it has crossed a drawn terrain surface
// before. Radius 0: it hides nothing.
struct GlobeOccluder {
    glm::dvec3 eye{0.0};
    double radius = 0.0;
};

// The ball a frame's terrain hides, from the lowest and highest heights of
// the vertices of its drawn surfaces (metres above the WGS84 ellipsoid)
// and the longest edge of their triangles: the ball below every point of
// those triangles, for an eye above the highest of them; otherwise, or
// for heights or an edge not known, none. Any ray from such an eye into
// the ball passes from above the surfaces to below them, and so through
// one, where the surfaces cover the globe.
GlobeOccluder terrainOccluder(const glm::dvec3 &eye, double lowest, double highest, double longestEdge);

// Whether every point of the sphere (Earth-fixed centre and radius) lies
// behind the occluder's ball, seen from its eye: inside the cone from the
// eye that touches the ball and beyond the plane of the circle it touches.
bool behindGlobe(const glm::dvec3 &centre, double radius, const GlobeOccluder &occluder);

// Whether the ray through every point of the view meets the occluder's
// ball nearer than half the far distance: its four corner rays do (the
// rays that meet the ball make a round cone, and the distance at which
// they meet it grows with their angle from the cone's axis). Where the
// terrain makes the occluder, it then covers every pixel.
bool ballFillsView(const FrameView &view, const GlobeOccluder &occluder);

// A run of a draw's indices: its first index and how many.
struct IndexRun {
    std::int32_t first = 0;
    std::int32_t count = 0;
    friend bool operator==(const IndexRun &, const IndexRun &) = default;
};

// The runs of the `count` indices of a draw staged in `chunks` (of
// kReachChunkTriangles triangles each, in index order) that may show in the
// view whose clip space `clipFromModel` takes the draw's model units to:
// the chunks whose spheres lie wholly beyond a side of the view or behind
// the eye are left out, and the chunks kept next to each other make one
// run. Whatever the depth, the chunks left out hold no fragment of the
// view. With an occluder, the chunks that `worldFromModel` puts wholly
// behind its ball are left out too. Without chunks, one run of all the
// indices.
std::vector<IndexRun> visibleRuns(const std::vector<TriangleReach> &chunks, std::int32_t count, const glm::dmat4 &clipFromModel,
                                  const glm::dmat4 &worldFromModel = glm::dmat4(1.0), const GlobeOccluder &occluder = {});

// How many symbols one draw of the sprite pass takes at most: the corner
// indices of that many symbols (four vertices each) fit 16 bits.
constexpr std::size_t kSpritesPerDraw = 16384;
// The element list of the sprite pass: for symbol q, the corners 4q + 0,
// 1, 2 and 4q + 0, 2, 3 (two triangles), for kSpritesPerDraw symbols.
std::vector<unsigned short> spriteCornerIndices();

// Source-over blending of straight colour into the framebuffer, or none.
void setBlending(bool on);

// A linked program of the two sources, or 0 with the compiler's or linker's
// words added to `log`.
unsigned makeProgram(const char *vertexSource, const char *fragmentSource, std::string &log);

// The bound framebuffer cleared to `clear` and the far depth, and the state
// every frame starts from: depth test, no blending, no culling, multisample.
void startFrameState(const std::array<float, 3> &clear);

} // namespace vesk::map::engine::detail
