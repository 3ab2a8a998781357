#pragma once

// A map from uids to small values in one flat table: open addressing with
// linear probing, the uid's hash kept beside it, at most half full (a power
// of two), deletion without tombstones. A look-up reads one cell and the
// uid's text it matches, with no node to follow, which is what a crowd's
// table wants: at 10,000 uids each look-up is a few cache lines rather than
// a chain of nodes.
//
// The hash is seeded per run: a peer choosing uids cannot make them
// collide. Pointers to values are valid until the next insertion or
// erasure. The owner bounds the number of uids.
//
// Not thread-safe.

#include <QHashFunctions>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace vesk::app::team {

template <class Value>
class FlatUidMap {
public:
    static std::size_t hashOf(const QString &uid) { return std::size_t(qHash(uid, QHashSeed::globalSeed())); }

    std::size_t size() const { return m_size; }

    const Value *find(const QString &uid) const
    {
        const std::size_t at = cellOf(uid, hashOf(uid));
        return at == kNone ? nullptr : &m_cells[at].value;
    }
    Value *find(const QString &uid) { return const_cast<Value *>(std::as_const(*this).find(uid)); }

    // The uid's value, made by default when the uid is new (then true).
    std::pair<Value *, bool> tryEmplace(const QString &uid)
    {
        const std::size_t hash = hashOf(uid);
        if (const std::size_t at = cellOf(uid, hash); at != kNone)
            return {&m_cells[at].value, false};
        if (2 * (m_size + 1) > m_cells.size())
            grow();
        const std::size_t mask = m_cells.size() - 1;
        std::size_t i = hash & mask;
        while (m_cells[i].used)
            i = (i + 1) & mask;
        m_cells[i] = Cell{hash, uid, Value{}, true};
        ++m_size;
        return {&m_cells[i].value, true};
    }

    bool erase(const QString &uid)
    {
        const std::size_t at = cellOf(uid, hashOf(uid));
        if (at == kNone)
            return false;
        removeAt(at);
        return true;
    }

    // Erases every uid whose value `drop(value)` answers true for, in one
    // pass that lays the table out again.
    template <class Pred>
    void eraseIf(Pred drop)
    {
        std::vector<Cell> old = std::exchange(m_cells, std::vector<Cell>(m_cells.size()));
        m_size = 0;
        for (Cell &cell : old)
            if (cell.used && !drop(cell.value))
                place(std::move(cell));
    }

    void clear()
    {
        m_cells.clear();
        m_size = 0;
    }

private:
    static constexpr std::size_t kNone = std::size_t(-1);
    struct Cell {
        std::size_t hash = 0;
        QString uid;
        Value value{};
        bool used = false;
    };

    std::size_t cellOf(const QString &uid, std::size_t hash) const
    {
        if (m_cells.empty())
            return kNone;
        const std::size_t mask = m_cells.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Cell &cell = m_cells[i];
            if (!cell.used)
                return kNone;
            if (cell.hash == hash && cell.uid == uid)
                return i;
        }
    }

    void place(Cell &&cell)
    {
        const std::size_t mask = m_cells.size() - 1;
        std::size_t i = cell.hash & mask;
        while (m_cells[i].used)
            i = (i + 1) & mask;
        m_cells[i] = std::move(cell);
        ++m_size;
    }

    void grow()
    {
        std::vector<Cell> old = std::exchange(m_cells, std::vector<Cell>(std::max<std::size_t>(64, 2 * m_cells.size())));
        m_size = 0;
        for (Cell &cell : old)
            if (cell.used)
                place(std::move(cell));
    }

    void removeAt(std::size_t i)
    {
        // The cells after the hole that would no longer be reached from
        // their home move back into it.
        const std::size_t mask = m_cells.size() - 1;
        for (std::size_t next = (i + 1) & mask;; next = (next + 1) & mask) {
            Cell &cell = m_cells[next];
            if (!cell.used)
                break;
            const std::size_t home = cell.hash & mask;
            // The cell stays where it is when its home lies cyclically in (i, next].
            const bool stays = i <= next ? (i < home && home <= next) : (i < home || home <= next);
            if (!stays) {
                m_cells[i] = std::move(cell);
                i = next;
            }
        }
        m_cells[i] = Cell{};
        --m_size;
    }

    std::vector<Cell> m_cells;
    std::size_t m_size = 0;
};

} // namespace vesk::app::team
