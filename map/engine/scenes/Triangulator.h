#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Ear-clipping triangulation of one planar polygon with holes, for the roofs
// of extruded buildings.
namespace vesk::map::engine {

class Triangulator {
public:
    using Point = std::array<double, 2>;
    using Ring = std::vector<Point>;

    // Triangulates `rings` (outer ring first, then holes; none closed,
    // a closing point equal to the first is dropped). The result holds three
    // indices per triangle into the concatenation of the rings in input
    // order; the winding of the triangles is not defined. Rings with fewer
    // than three distinct points give nothing; holes that cannot be bridged
    // are left out. Input size is bounded only by memory: nodes come from a
    // pool of blocks of at least 256 nodes, and the work per call grows
    // about as n log n for well-formed polygons (quadratic at worst).
    static std::vector<uint32_t> triangulate(const std::vector<Ring> &rings);

    // The signed area of a ring by the shoelace formula (the ring taken as
    // closed): positive when its points turn anticlockwise with y up.
    static double signedArea(const Ring &ring);

private:
    struct Node {
        double x = 0.0, y = 0.0;
        Node *prev = nullptr, *next = nullptr;
        int32_t z = 0;
        uint32_t index : 31 = 0;
        uint32_t pinned : 1 = 0;
        Node *zPrev = nullptr, *zNext = nullptr;
    };

    class NodePool {
    public:
        explicit NodePool(size_t blockSize) : m_blockSize(blockSize) {}
        Node *make(uint32_t index, double x, double y);

    private:
        size_t m_blockSize;
        size_t m_used = 0;
        std::vector<std::unique_ptr<Node[]>> m_blocks;
    };

    explicit Triangulator(size_t blockSize) : m_pool(blockSize) {}

    Node *linkRing(const Ring &ring, bool clockwise);
    Node *bridgeHoles(const std::vector<Ring> &rings, Node *outer);
    Node *bridgeHole(Node *hole, Node *outer);
    Node *findBridge(Node *hole, Node *outer);
    Node *dropDegenerate(Node *start, Node *end = nullptr);
    void cutEars(Node *ear);
    bool isEar(Node *ear) const;
    bool isEarIndexed(Node *ear) const;
    void indexZOrder(Node *start);
    int32_t zValue(double x, double y) const;
    Node *cureCrossings(Node *start);
    void splitAndCut(Node *start);
    bool isValidDiagonal(Node *a, Node *b) const;
    Node *splitRing(Node *a, Node *b);
    Node *insertNode(uint32_t index, double x, double y, Node *last);
    static void removeNode(Node *p);

    NodePool m_pool;
    std::vector<uint32_t> m_out;
    uint32_t m_vertexCount = 0;
    bool m_useZOrder = false;
    double m_zMinX = 0.0, m_zMinY = 0.0, m_zScale = 0.0;
    bool m_removed = false;
};

} // namespace vesk::map::engine
