/*
 * Scatters trees over the wooded polygons of a tile and builds one coloured mesh from them.
 * placeTrees draws positions and looks from a generator seeded by the tile address, so the same
 * tile and features give the same trees. buildTreeMesh then takes those trees with a parallel list
 * of ground heights, sets a local east-north-up frame for each and adds a trunk and two cones.
 * Lighting is baked into the vertex colours on the way.
 */
#include "map/engine/scenes/TreePlacement.h"

#include "map/engine/terrain/TerrainLoader.h"
#include "map/tiles/geo/Ellipsoid.h"

#include <algorithm>
#include <cmath>
#include <glm/geometric.hpp>
#include <numbers>
#include <random>

namespace vesk::map::engine {

namespace {

constexpr SceneColour kTrunk{88, 66, 48, 255};
constexpr SceneColour kDoubleConeCrown{76, 110, 50, 255};
constexpr SceneColour kStackedCrown{44, 78, 48, 255};
constexpr double kEarthRadius = 6378137.0;

class TreeMeshBuilder {
public:
    TreeMeshBuilder(MeshArrays &mesh, const glm::dvec3 &centre) : m_mesh(mesh), m_centre(centre) {}

    // Has to be called before the parts of each tree are added, because addVertex places local
    // metres with the frame set last.
    void setFrame(const EnuFrame &frame) { m_frame = frame; }

    // A three-sided prism without top or bottom. Each corner adds a foot vertex and then a top
    // vertex, so even offsets are feet and odd ones tops.
    void addTrunk(float radius, float height, const TreeInstance &tree)
    {
        // Taken before any vertex is added, so that the indices below start at this part's first
        // vertex.
        const auto e = vertexCount();
        for (int i = 0; i < 3; ++i) {
            const float theta = static_cast<float>(i) * 2.0943952f + tree.rotation;
            const float c = std::cos(theta), s = std::sin(theta);
            const glm::vec3 normal(c, s, 0.0f);
            addVertex({radius * c, radius * s, 0.0f}, normal, kTrunk, tree.brightness);
            addVertex({radius * c, radius * s, height}, normal, kTrunk, tree.brightness);
        }
        // Two triangles per side, anticlockwise seen from outside; the last six indices lead from
        // the third corner back to the first.
        for (uint32_t t : {0u, 2u, 3u, 0u, 3u, 1u, 2u, 4u, 5u, 2u, 5u, 3u, 4u, 0u, 1u, 4u, 1u, 5u})
            m_mesh.indices.push_back(e + t);
    }

    // A six-sided cone without a base face, made of 7 vertices and 6 triangles. An apex below
    // `base` makes it point downwards.
    void addCone(float base, float radius, float apex, const SceneColour &colour, const TreeInstance &tree)
    {
        const float k = apex - base;
        const bool upward = k > 0.0f;
        const float s = std::abs(k);
        const auto u = vertexCount();
        for (int i = 0; i < 6; ++i) {
            const float theta = static_cast<float>(i) * 1.0471976f + tree.rotation;
            const float c = std::cos(theta), sn = std::sin(theta);
            // Perpendicular to the slope: the outward part grows with the cone's height and the
            // vertical part with its radius, pointing down for a downward cone.
            const glm::vec3 normal = glm::normalize(glm::vec3(s * c, s * sn, upward ? radius : -radius));
            addVertex({radius * c, radius * sn, base}, normal, colour, tree.brightness);
        }
        addVertex({0.0f, 0.0f, apex}, {0.0f, 0.0f, upward ? 1.0f : -1.0f}, colour, tree.brightness);
        for (uint32_t i = 0; i < 6; ++i) {
            const uint32_t a = u + i, b = u + (i + 1) % 6;
            // A downward cone would turn its faces inwards with the same order, so two corners are
            // swapped.
            m_mesh.indices.push_back(upward ? a : b);
            m_mesh.indices.push_back(upward ? b : a);
            m_mesh.indices.push_back(u + 6);
        }
    }

    void addVertex(const glm::vec3 &p, const glm::vec3 &n, const SceneColour &colour, float brightness)
    {
        const glm::dvec3 world =
            m_frame.origin + double(p.x) * m_frame.east + double(p.y) * m_frame.north + double(p.z) * m_frame.up;
        // The light direction is in the tree's own frame: from the north-west, 45 degrees above
        // the horizon. A normal pointing straight up gets 0.55 + 0.45 * 0.707 = 0.87, and one
        // facing away keeps 0.55.
        const glm::vec3 light = glm::vec3(-0.5f, 0.5f, 0.7071f) / std::sqrt(0.99999034f);
        const float f = (0.55f + 0.45f * std::max(0.0f, glm::dot(n, light))) * brightness;
        appendVertex(m_mesh, world - m_centre, scaleColour(colour, f));
    }

private:
    // Three floats make one vertex.
    uint32_t vertexCount() const { return static_cast<uint32_t>(m_mesh.positions.size() / 3); }

    MeshArrays &m_mesh;
    glm::dvec3 m_centre;
    EnuFrame m_frame{};
};

} // namespace

// Unsigned arithmetic wraps by definition, so large or negative tile numbers are fine. Changing a
// factor moves every tree.
uint32_t treeSeed(int32_t level, int64_t x, int64_t y)
{
    return (static_cast<uint32_t>(y) * 19349663u) ^ (static_cast<uint32_t>(level) * 83492791u) ^
           (static_cast<uint32_t>(x) * 73856093u);
}

std::vector<TreeInstance> placeTrees(int32_t level, int64_t x, int64_t y, const std::vector<SceneFeature> &features)
{
    // Degrees per radian: multiplying gives degrees, dividing gives radians.
    constexpr double kDeg = 180.0 / std::numbers::pi;
    const auto rect = tileRectangle(level, x, y);
    const double west = rect.getWest() * kDeg, south = rect.getSouth() * kDeg;
    const double east = rect.getEast() * kDeg, north = rect.getNorth() * kDeg;
    std::mt19937 generator(treeSeed(level, x, y));
    // Scales the 32-bit output to 0 up to but not including 1. The output sequence of mt19937 is
    // fixed by the C++ standard, which a library distribution's would not be.
    auto draw = [&generator] { return static_cast<double>(generator()) * 0x1p-32; };

    std::vector<TreeInstance> trees;
    uint64_t budget = kMaxTreeCandidatesPerTile;
    for (const SceneFeature &feature : features) {
        if (trees.size() >= kMaxTreesPerTile || budget == 0)
            break;
        if (feature.rings.empty() || feature.text("class") != "wood")
            continue;
        // Relies on the outer ring having points, as SceneFeature promises.
        double minLon = feature.rings[0][0][0], maxLon = minLon;
        double minLat = feature.rings[0][0][1], maxLat = minLat;
        for (const auto &p : feature.rings[0]) {
            minLon = std::min(minLon, p[0]);
            maxLon = std::max(maxLon, p[0]);
            minLat = std::min(minLat, p[1]);
            maxLat = std::max(maxLat, p[1]);
        }
        // The polygon's box cut to the tile, so that no tree is placed beyond the tile's edges.
        // Boxes that only touch are skipped before any number is drawn.
        const double lon0 = std::max(west, minLon), lon1 = std::min(east, maxLon);
        const double lat0 = std::max(south, minLat), lat1 = std::min(north, maxLat);
        if (!(lon0 < lon1) || !(lat0 < lat1))
            continue;
        const double lonSpan = lon1 - lon0, latSpan = lat1 - lat0;
        // Square kilometres of the cut box, with east-west distances shrunk by the cosine of its
        // middle latitude.
        const double area =
            std::cos((lat0 + lat1) / 2.0 / kDeg) * (lonSpan / kDeg * kEarthRadius) * (latSpan / kDeg * kEarthRadius) / 1.0e6;
        // The count is taken in doubles and held to the tile's candidate
        // budget before it becomes an integer.
        const double wanted = std::floor(area * 3000.0);
        const uint64_t count = wanted > 0.0 ? static_cast<uint64_t>(std::min(wanted, static_cast<double>(budget))) : 0;
        budget -= count;
        for (uint64_t i = 0; i < count && trees.size() < kMaxTreesPerTile; ++i) {
            // Each candidate takes six draws in this order, even if it is then rejected. Adding,
            // removing or reordering a draw changes all trees that follow in the tile.
            TreeInstance tree;
            tree.lon = lon0 + draw() * lonSpan;
            tree.lat = lat0 + draw() * latSpan;
            tree.doubleCone = draw() < 0.3;
            const double h = draw();
            // Heights run from 8 to 18 metres for double cones and from 9 to 22 for the others.
            tree.height = static_cast<float>(tree.doubleCone ? 8.0 + 10.0 * h : 9.0 + 13.0 * h);
            tree.brightness = static_cast<float>(0.85 + 0.25 * draw());
            tree.rotation = static_cast<float>(2.0 * std::numbers::pi * draw());
            if (feature.contains(tree.lon, tree.lat))
                trees.push_back(tree);
        }
    }
    return trees;
}

// Takes latitude first, unlike fromDegrees. East depends on longitude alone, so it is defined at
// the poles too, and it is level and perpendicular to up, which makes north a unit vector. At
// latitude and longitude 0, up is x, east is y and north is z.
EnuFrame enuFrame(double latitude, double longitude, double height)
{
    const auto cartographic = vesk::map::tiles::Cartographic::fromDegrees(longitude, latitude, height);
    EnuFrame frame;
    frame.origin = vesk::map::tiles::Ellipsoid::WGS84.cartographicToCartesian(cartographic);
    frame.up = vesk::map::tiles::Ellipsoid::WGS84.geodeticSurfaceNormal(cartographic);
    const double lambda = longitude * std::numbers::pi / 180.0;
    frame.east = glm::dvec3(-std::sin(lambda), std::cos(lambda), 0.0);
    frame.north = glm::cross(frame.up, frame.east);
    return frame;
}

SceneMesh buildTreeMesh(const std::vector<TreeInstance> &trees, const std::vector<double> &heights, const glm::dvec3 &centre)
{
    SceneMesh out;
    // The tints are stored per vertex, so the colour of the mesh as a whole stays white.
    out.mesh.colour = {1.0, 1.0, 1.0, 1.0};
    // Exact sizes: a trunk of 6 vertices and two cones of 7 make 20, and each of the three parts
    // has 18 indices.
    out.mesh.positions.reserve(trees.size() * 20 * 3);
    out.mesh.colours.reserve(trees.size() * 20 * 4);
    out.mesh.indices.reserve(trees.size() * 18 * 3);
    TreeMeshBuilder builder(out.mesh, centre);
    for (size_t i = 0; i < trees.size(); ++i) {
        const TreeInstance &tree = trees[i];
        // A tree without a matching height, or with a non-finite one, stands at height 0.
        const double ground = groundOrZero(i < heights.size() ? heights[i] : 0.0);
        builder.setFrame(enuFrame(tree.lat, tree.lon, ground));
        const float d = tree.height;
        if (tree.doubleCone) {
            builder.addTrunk(0.05f * d, 0.35f * d, tree);
            // Both cones share one ring at 0.55 of the height and close each other. For a 10 metre
            // tree the crown spans 2.5 to 10 metres, and the trunk ends inside it at 3.5.
            builder.addCone(0.55f * d, 0.42f * d, d, kDoubleConeCrown, tree);
            builder.addCone(0.55f * d, 0.42f * d, 0.25f * d, kDoubleConeCrown, tree);
        } else {
            builder.addTrunk(0.04f * d, 0.25f * d, tree);
            // The cones overlap: at 20 metres the lower one spans 3.6 to 15.6 and the upper one 10
            // to 20, with the trunk ending at 5.
            builder.addCone(0.18f * d, 0.3f * d, 0.78f * d, kStackedCrown, tree);
            builder.addCone(0.5f * d, 0.19f * d, d, kStackedCrown, tree);
        }
        out.minimumHeight = std::min(out.minimumHeight, ground);
        out.maximumHeight = std::max(out.maximumHeight, ground + d);
    }
    return out;
}

} // namespace vesk::map::engine
