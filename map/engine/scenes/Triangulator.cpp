/*
 * Cuts a polygon with holes into triangles by clipping ears from a circular doubly linked ring of
 * nodes. Control runs from triangulate: linkRing builds each ring with a fixed winding,
 * bridgeHoles joins the holes to the outer ring through double edges, and cutEars then removes one
 * corner at a time and appends its three indices to m_out. When no ear is left, it drops
 * degenerate nodes, then cures small crossings, and at last splits the ring along a diagonal and
 * recurses on both halves. Above 80 input points a Z-order index narrows the ear test. The winding
 * set by linkRing underlies every sign test here.
 */
#include "map/engine/scenes/Triangulator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vesk::map::engine {

namespace {

// Twice the triangle's area with the sign opposite to signedArea: negative for an anticlockwise
// turn with y up. For (0,0), (1,0), (1,1) it gives 0·0 - 1·1 = -1. As the outer ring is stored
// anticlockwise and holes clockwise, a negative value means a convex corner, a positive one a
// reflex corner and 0 a straight one.
template <typename N>
double area(const N *p, const N *q, const N *r)
{
    return (q->y - p->y) * (r->x - q->x) - (q->x - p->x) * (r->y - q->y);
}

template <typename N>
bool equals(const N *p, const N *q)
{
    return p->x == q->x && p->y == q->y;
}

int sign(double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

// Whether p lies in the triangle a, b, c (edges included), for triangles in
// the sense that the ear test cuts.
bool pointInTriangle(double ax, double ay, double bx, double by, double cx, double cy, double px, double py)
{
    return (cx - px) * (ay - py) >= (ax - px) * (cy - py) && (ax - px) * (by - py) >= (bx - px) * (ay - py) &&
           (bx - px) * (cy - py) >= (cx - px) * (by - py);
}

// The triangle an ear `b` (between `a` and `c`) would cut off, with its
// bounding box; a point of the ring inside it keeps the ear from being cut.
template <typename N>
struct EarTriangle {
    explicit EarTriangle(const N *ear)
        : a(ear->prev), b(ear), c(ear->next), x0(std::min({a->x, b->x, c->x})), y0(std::min({a->y, b->y, c->y})),
          x1(std::max({a->x, b->x, c->x})), y1(std::max({a->y, b->y, c->y}))
    {}
    // Only reflex or straight nodes can block, which the last term tests; the box test comes first
    // because it is cheapest. A node at the same place as `a` is let through, since bridges leave
    // two nodes at one point and the twin would otherwise stop valid ears.
    bool blockedBy(const N *p) const
    {
        return p != a && p != c && p->x >= x0 && p->x <= x1 && p->y >= y0 && p->y <= y1 && !equals(p, a) &&
               pointInTriangle(a->x, a->y, b->x, b->y, c->x, c->y, p->x, p->y) && area(p->prev, p, p->next) >= 0;
    }

    const N *a;
    const N *b;
    const N *c;
    double x0, y0, x1, y1;
};

// Compares bounding boxes only, so the answer holds only when q is already known to lie on the
// line p-r. segmentsCross calls it only after the matching side came out as 0.
template <typename N>
bool onSegment(const N *p, const N *q, const N *r)
{
    return q->x <= std::max(p->x, r->x) && q->x >= std::min(p->x, r->x) && q->y <= std::max(p->y, r->y) &&
           q->y >= std::min(p->y, r->y);
}

// The side of each segment the other's ends lie on: p2 and q2 against
// p1-q1, then p1 and q1 against p2-q2 (-1, 0 on the line, 1).
template <typename N>
std::array<int, 4> sides(const N *p1, const N *q1, const N *p2, const N *q2)
{
    return {sign(area(p1, q1, p2)), sign(area(p1, q1, q2)), sign(area(p2, q2, p1)), sign(area(p2, q2, q1))};
}

// Segments p1-q1 and p2-q2 cross or touch (an end lying on the other
// segment counts).
template <typename N>
bool segmentsCross(const N *p1, const N *q1, const N *p2, const N *q2)
{
    const auto [o1, o2, o3, o4] = sides(p1, q1, p2, q2);
    if (o1 != o2 && o3 != o4)
        return true;
    if (o1 == 0 && onSegment(p1, p2, q1))
        return true;
    if (o2 == 0 && onSegment(p1, q2, q1))
        return true;
    if (o3 == 0 && onSegment(p2, p1, q2))
        return true;
    if (o4 == 0 && onSegment(p2, q1, q2))
        return true;
    return false;
}

// Strict crossing: both ends of each segment strictly on opposite sides.
template <typename N>
bool properlyCross(const N *p1, const N *q1, const N *p2, const N *q2)
{
    const auto [o1, o2, o3, o4] = sides(p1, q1, p2, q2);
    return o1 != 0 && o2 != 0 && o3 != 0 && o4 != 0 && o1 != o2 && o3 != o4;
}

// Whether the diagonal from a towards b starts inside the polygon at a.
template <typename N>
bool insideAt(const N *a, const N *b)
{
    if (area(a->prev, a, a->next) < 0)
        return area(a, b, a->next) >= 0 && area(a, a->prev, b) >= 0;
    return area(a, b, a->prev) < 0 || area(a, a->next, b) < 0;
}

// Even-odd test: counts the ring's edges to the right of the midpoint of a-b, toggling at each
// one. The strict comparison on one end and not the other counts a vertex lying at the midpoint's
// height once, not twice.
template <typename N>
bool midpointInside(const N *a, const N *b)
{
    const N *p = a;
    bool inside = false;
    const double px = (a->x + b->x) / 2;
    const double py = (a->y + b->y) / 2;
    do {
        if (((p->y > py) != (p->next->y > py)) && p->next->y != p->y &&
            (px < (p->next->x - p->x) * (py - p->y) / (p->next->y - p->y) + p->x))
            inside = !inside;
        p = p->next;
    } while (p != a);
    return inside;
}

// Settles a tie in findBridge, where m and p sit at the same point after an earlier bridge: p wins
// when its neighbours fall inside the corner at m, so that the new bridge does not cross the old
// one.
template <typename N>
bool sectorContains(const N *m, const N *p)
{
    return area(m->prev, m, p->prev) < 0 && area(p->next, m, m->next) < 0;
}

// Moves bit i of the low 16 bits to bit 2i, leaving a gap for the other coordinate: 3 (binary 11)
// becomes 5 (binary 101).
uint32_t spreadBits(uint32_t v)
{
    v &= 0xFFFFu;
    v = (v | (v << 8)) & 0x00FF00FFu;
    v = (v | (v << 4)) & 0x0F0F0F0Fu;
    v = (v | (v << 2)) & 0x33333333u;
    v = (v | (v << 1)) & 0x55555555u;
    return v;
}

} // namespace

// Adding a block moves only the owning pointers, so node addresses stay valid. Single nodes are
// never freed: a removed node stays readable until the triangulator goes, which several loops here
// depend on.
Triangulator::Node *Triangulator::NodePool::make(uint32_t index, double x, double y)
{
    if (m_blocks.empty() || m_used == m_blockSize) {
        m_blocks.push_back(std::make_unique<Node[]>(m_blockSize));
        m_used = 0;
    }
    Node *node = &m_blocks.back()[m_used++];
    node->x = x;
    node->y = y;
    // The index shares its word with the pinned flag, so it keeps 31 bits.
    node->index = index & 0x7FFFFFFFu;
    return node;
}

Triangulator::Node *Triangulator::insertNode(uint32_t index, double x, double y, Node *last)
{
    Node *p = m_pool.make(index, x, y);
    if (!last) {
        p->prev = p;
        p->next = p;
    } else {
        p->next = last->next;
        p->prev = last;
        last->next->prev = p;
        last->next = p;
    }
    return p;
}

// Unlinks p from the ring and from the Z-order list but leaves p's own links as they were.
// dropDegenerate and cureCrossings read p->prev or p->next after the call, so clearing them here
// would break both.
void Triangulator::removeNode(Node *p)
{
    p->next->prev = p->prev;
    p->prev->next = p->next;
    if (p->zPrev)
        p->zPrev->zNext = p->zNext;
    if (p->zNext)
        p->zNext->zPrev = p->zPrev;
}

double Triangulator::signedArea(const Ring &ring)
{
    double s = 0.0;
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i) {
        const Point &a = ring[i], &b = ring[(i + 1) % n];
        s += a[0] * b[1] - a[1] * b[0];
    }
    return s / 2.0;
}

std::vector<uint32_t> Triangulator::triangulate(const std::vector<Ring> &rings)
{
    if (rings.empty())
        return {};
    // The threshold goes negative from the 81st point on, and counting stops there. The block size
    // then rests on the points counted so far, and the pool adds blocks if more nodes are needed.
    int64_t threshold = 80;
    int64_t counted = 0;
    for (const Ring &ring : rings) {
        threshold -= static_cast<int64_t>(ring.size());
        counted += static_cast<int64_t>(ring.size());
        if (threshold < 0)
            break;
    }
    Triangulator t(std::max<size_t>(256, static_cast<size_t>(counted * 3 / 2)));
    t.m_useZOrder = threshold < 0;

    Node *outer = t.linkRing(rings[0], true);
    // Equal neighbours mean that one or two nodes are left, which enclose no area.
    if (!outer || outer->prev == outer->next)
        return {};
    size_t total = 0;
    for (const Ring &ring : rings)
        total += ring.size();
    t.m_out.reserve(total + rings[0].size());
    if (rings.size() > 1)
        outer = t.bridgeHoles(rings, outer);

    // The box is taken after bridging, so it covers each node that will be indexed. Its longer
    // side maps to 0..32767, 15 bits per axis, which keeps the interleaved value within 30 bits
    // and therefore non-negative. A zero extent gives scale 0 in place of a division by zero.
    if (t.m_useZOrder) {
        double minX = outer->x, minY = outer->y, maxX = outer->x, maxY = outer->y;
        const Node *p = outer;
        do {
            minX = std::min(minX, p->x);
            minY = std::min(minY, p->y);
            maxX = std::max(maxX, p->x);
            maxY = std::max(maxY, p->y);
            p = p->next;
        } while (p != outer);
        const double extent = std::max(maxX - minX, maxY - minY);
        t.m_zMinX = minX;
        t.m_zMinY = minY;
        t.m_zScale = extent != 0.0 ? 32767.0 / extent : 0.0;
    }
    t.cutEars(outer);
    return std::move(t.m_out);
}

Triangulator::Node *Triangulator::linkRing(const Ring &ring, bool clockwise)
{
    const uint32_t base = m_vertexCount;
    // Advances by the full ring size, before any point is left out, so that indices keep matching
    // the concatenated input.
    m_vertexCount += static_cast<uint32_t>(ring.size());
    // Non-finite points would defeat every orientation test; they are left
    // out of the ring (the others keep their indices).
    std::vector<uint32_t> kept;
    kept.reserve(ring.size());
    for (size_t i = 0; i < ring.size(); ++i)
        if (std::isfinite(ring[i][0]) && std::isfinite(ring[i][1]))
            kept.push_back(static_cast<uint32_t>(i));
    const size_t n = kept.size();
    if (n == 0)
        return nullptr;
    double sum = 0.0;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const Point &pi = ring[kept[i]], &pj = ring[kept[j]];
        sum += (pj[0] - pi[0]) * (pi[1] + pj[1]);
    }
    Node *last = nullptr;
    auto add = [&](size_t k) { last = insertNode(base + kept[k], ring[kept[k]][0], ring[kept[k]][1], last); };
    // The sum is positive for a ring that is anticlockwise with y up, and such a ring keeps its
    // order when `clockwise` is true. The name thus fits y pointing down; with y up, outer rings
    // end up anticlockwise and holes clockwise.
    if (clockwise == (sum > 0)) {
        for (size_t k = 0; k < n; ++k)
            add(k);
    } else {
        for (size_t k = n; k-- > 0;)
            add(k);
    }
    if (last != last->next && equals(last, last->next)) {
        Node *next = last->next;
        removeNode(last);
        last = next;
    }
    return last;
}

Triangulator::Node *Triangulator::bridgeHoles(const std::vector<Ring> &rings, Node *outer)
{
    std::vector<Node *> queue;
    for (size_t i = 1; i < rings.size(); ++i) {
        Node *list = linkRing(rings[i], false);
        if (!list)
            continue;
        // A hole of one point is its own neighbour, which dropDegenerate would take for a
        // duplicate; the pin keeps it as a vertex of the result.
        if (list == list->next)
            list->pinned = 1;
        Node *leftmost = list;
        Node *p = list;
        do {
            if (p->x < leftmost->x || (p->x == leftmost->x && p->y < leftmost->y))
                leftmost = p;
            p = p->next;
        } while (p != list);
        queue.push_back(leftmost);
    }
    // A stable merge sort never reads outside the list, whatever the
    // comparisons of degenerate input say.
    std::stable_sort(queue.begin(), queue.end(), [](const Node *a, const Node *b) {
        if (a->x != b->x)
            return a->x < b->x;
        if (a->y != b->y)
            return a->y < b->y;
        const bool aZero = equals(a, a->next);
        const bool bZero = equals(b, b->next);
        if (aZero != bZero)
            return aZero;
        if (aZero)
            return false;
        const double adx = a->next->x - a->x, ady = a->next->y - a->y;
        const double bdx = b->next->x - b->x, bdy = b->next->y - b->y;
        return adx * bdy - ady * bdx > 0;
    });
    for (Node *hole : queue)
        outer = bridgeHole(hole, outer);
    return dropDegenerate(outer);
}

Triangulator::Node *Triangulator::bridgeHole(Node *hole, Node *outer)
{
    Node *bridge = findBridge(hole, outer);
    if (!bridge)
        return outer;
    // Here the two nodes belong to different rings, so splitRing merges them into one instead of
    // dividing it. Both ends of the new double edge are then tidied, as the bridge can create
    // duplicate or collinear nodes.
    Node *reverse = splitRing(bridge, hole);
    dropDegenerate(reverse, reverse->next);
    return dropDegenerate(bridge, bridge->next);
}

// Casts a ray left from the hole's leftmost point to the nearest edge and takes that edge's end
// with the smaller x. Nodes inside the triangle of hole, hit point and that end could hide it, so
// the second loop prefers the one with the smallest angle to the ray. With the hole at (5,2) and
// the edge from (1,4) to (1,0), the end (1,0) has slope 2/4 = 0.5; a visible node at (3,1.5) has
// 0.5/2 = 0.25 and wins.
Triangulator::Node *Triangulator::findBridge(Node *hole, Node *outer)
{
    Node *p = outer;
    const double hx = hole->x, hy = hole->y;
    double best = -std::numeric_limits<double>::infinity();
    Node *m = nullptr;
    if (equals(hole, p))
        return p;
    do {
        if (equals(hole, p->next))
            return p->next;
        // Only edges running downwards count: with this winding they have the interior on their
        // right, where the hole lies. The last term rules out a division by zero.
        if (hy <= p->y && hy >= p->next->y && p->next->y != p->y) {
            const double x = p->x + (hy - p->y) * (p->next->x - p->x) / (p->next->y - p->y);
            if (x <= hx && x > best) {
                best = x;
                m = p->x < p->next->x ? p : p->next;
                if (x == hx)
                    return m;
            }
        }
        p = p->next;
    } while (p != outer);
    if (!m)
        return nullptr;

    // m may change during the loop, so the starting node is kept to end it.
    Node *stop = m;
    const double mx = m->x, my = m->y;
    double tanMin = std::numeric_limits<double>::infinity();
    p = m;
    do {
        if (hx >= p->x && p->x >= mx && hx != p->x &&
            pointInTriangle(hy < my ? hx : best, hy, mx, my, hy < my ? best : hx, hy, p->x, p->y)) {
            const double tan = std::abs(hy - p->y) / (hx - p->x);
            const bool visible = insideAt(p, hole) || (p->y == hy && p->next->y == hy && hx < p->next->x);
            if (visible && (tan < tanMin || (tan == tanMin && (p->x > m->x || (p->x == m->x && sectorContains(m, p)))))) {
                m = p;
                tanMin = tan;
            }
        }
        p = p->next;
    } while (p != stop);
    return m;
}

Triangulator::Node *Triangulator::dropDegenerate(Node *start, Node *end)
{
    if (!start)
        return start;
    if (!end)
        end = start;
    Node *p = start;
    bool again = false;
    do {
        again = false;
        if (!p->pinned && (equals(p, p->next) || area(p->prev, p, p->next) == 0)) {
            removeNode(p);
            m_removed = true;
            // Steps back and moves the end along, because a removal can make the previous node
            // degenerate in turn. The returned node is still in the ring.
            p = end = p->prev;
            if (p == p->next)
                break;
            again = true;
        } else {
            p = p->next;
        }
    } while (again || p != end);
    return end;
}

// Each cut moves `stop`, so the fallbacks start only after a whole turn without an ear. Crossings
// are cured once per call; a later fruitless turn hands the ring to splitAndCut, whose recursive
// calls begin again at stage 0 and rebuild the Z-order list.
void Triangulator::cutEars(Node *ear)
{
    if (!ear)
        return;
    if (m_useZOrder)
        indexZOrder(ear);
    Node *stop = ear;
    int stage = 0;
    while (ear->prev != ear->next) {
        Node *prev = ear->prev;
        Node *next = ear->next;
        if (area(prev, ear, next) < 0 && (m_useZOrder ? isEarIndexed(ear) : isEar(ear))) {
            m_out.push_back(prev->index);
            m_out.push_back(ear->index);
            m_out.push_back(next->index);
            removeNode(ear);
            ear = next;
            stop = next;
            continue;
        }
        ear = next;
        if (ear == stop) {
            m_removed = false;
            Node *rest = dropDegenerate(ear);
            if (m_removed) {
                ear = stop = rest;
                continue;
            }
            if (stage == 0) {
                ear = stop = cureCrossings(rest);
                stage = 1;
                continue;
            }
            splitAndCut(rest);
            return;
        }
    }
}

bool Triangulator::isEar(Node *ear) const
{
    const EarTriangle<Node> ear3(ear);
    for (const Node *p = ear3.c->next; p != ear3.a; p = p->next) {
        if (ear3.blockedBy(p))
            return false;
    }
    return true;
}

// Interleaving never decreases when a coordinate grows, so any point in the ear's box has a z
// between those of the box's corners. Walking both ways from the ear until z leaves that range
// therefore meets every possible blocker.
bool Triangulator::isEarIndexed(Node *ear) const
{
    const EarTriangle<Node> ear3(ear);
    const int32_t minZ = zValue(ear3.x0, ear3.y0);
    const int32_t maxZ = zValue(ear3.x1, ear3.y1);
    for (const Node *p = ear->zNext; p && p->z <= maxZ; p = p->zNext)
        if (ear3.blockedBy(p))
            return false;
    for (const Node *p = ear->zPrev; p && p->z >= minZ; p = p->zPrev)
        if (ear3.blockedBy(p))
            return false;
    return true;
}

int32_t Triangulator::zValue(double x, double y) const
{
    const auto X = static_cast<uint32_t>(static_cast<int32_t>(std::floor((x - m_zMinX) * m_zScale)));
    const auto Y = static_cast<uint32_t>(static_cast<int32_t>(std::floor((y - m_zMinY) * m_zScale)));
    // Cell (3, 1) gives 5 | (1 << 1) = 7.
    return static_cast<int32_t>(spreadBits(X) | (spreadBits(Y) << 1));
}

void Triangulator::indexZOrder(Node *start)
{
    std::vector<Node *> nodes;
    Node *p = start;
    do {
        p->z = zValue(p->x, p->y);
        nodes.push_back(p);
        p = p->next;
    } while (p != start);
    std::stable_sort(nodes.begin(), nodes.end(), [](const Node *a, const Node *b) { return a->z < b->z; });
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i]->zPrev = i > 0 ? nodes[i - 1] : nullptr;
        nodes[i]->zNext = i + 1 < nodes.size() ? nodes[i + 1] : nullptr;
    }
}

Triangulator::Node *Triangulator::cureCrossings(Node *start)
{
    Node *p = start;
    bool cut = false;
    do {
        Node *a = p->prev;
        Node *b = p->next->next;
        // The edges a-p and p->next-b cross, so the small loop between them is replaced by the
        // triangle a, p, b and both middle nodes go. The walk restarts at b because `start` may
        // have been one of them.
        if (!equals(a, b) && properlyCross(a, p, p->next, b) && insideAt(a, b) && insideAt(b, a)) {
            m_out.push_back(a->index);
            m_out.push_back(p->index);
            m_out.push_back(b->index);
            removeNode(p);
            removeNode(p->next);
            p = start = b;
            cut = true;
        }
        p = p->next;
    } while (p != start);
    return cut ? dropDegenerate(p) : p;
}

// Takes the first valid diagonal and triangulates the two halves apart. If there is none, the
// remaining ring adds no triangles.
void Triangulator::splitAndCut(Node *start)
{
    Node *a = start;
    do {
        Node *b = a->next->next;
        while (b != a->prev) {
            if (a->index != b->index && isValidDiagonal(a, b)) {
                Node *c = splitRing(a, b);
                a = dropDegenerate(a, a->next);
                c = dropDegenerate(c, c->next);
                cutEars(a);
                cutEars(c);
                return;
            }
            b = b->next;
        }
        a = a->next;
    } while (a != start);
}

bool Triangulator::isValidDiagonal(Node *a, Node *b) const
{
    if (a->next->index == b->index)
        return false;
    // Two reflex corners at the same point may be joined by a diagonal of no length, which
    // separates rings touching there; direction and midpoint tests mean nothing for it and are
    // skipped.
    const bool zeroLength = equals(a, b) && area(a->prev, a, a->next) > 0 && area(b->prev, b, b->next) > 0;
    if (!zeroLength) {
        if (!insideAt(a, b) || !insideAt(b, a))
            return false;
        if (area(a->prev, a, b->prev) == 0 && area(a, b->prev, b) == 0)
            return false;
    }
    const double x0 = std::min(a->x, b->x), x1 = std::max(a->x, b->x);
    const double y0 = std::min(a->y, b->y), y1 = std::max(a->y, b->y);
    const Node *p = a;
    do {
        const Node *q = p->next;
        // Edges that end at a or b touch the diagonal by nature and are skipped. Indices are
        // compared, not pointers, because bridging leaves several nodes for one vertex.
        if (std::max(p->x, q->x) >= x0 && std::min(p->x, q->x) <= x1 && std::max(p->y, q->y) >= y0 &&
            std::min(p->y, q->y) <= y1 && p->index != a->index && q->index != a->index && p->index != b->index &&
            q->index != b->index && segmentsCross(p, q, a, b))
            return false;
        p = q;
    } while (p != a);
    return zeroLength || midpointInside(a, b);
}

// Links a to b, and copies of both the other way round. In the ring 1-2-3-4-5 with a = 1 and b = 4
// this leaves 1-4-5 and 4'-1'-2-3. The returned copy of b gives access to the second ring.
Triangulator::Node *Triangulator::splitRing(Node *a, Node *b)
{
    Node *a2 = m_pool.make(a->index, a->x, a->y);
    Node *b2 = m_pool.make(b->index, b->x, b->y);
    a2->pinned = a->pinned;
    b2->pinned = b->pinned;
    Node *an = a->next;
    Node *bp = b->prev;
    a->next = b;
    b->prev = a;
    a2->next = an;
    an->prev = a2;
    b2->next = a2;
    a2->prev = b2;
    bp->next = b2;
    b2->prev = bp;
    return b2;
}

} // namespace vesk::map::engine
