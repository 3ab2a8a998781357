/*
 * Shows the team model's contacts as a flat table of three columns, keeping just a sorted list of
 * uids and looking each contact up when a view asks for a cell. Changes arrive through follow,
 * which first brings the rows in line with the contacts and then reports the changed ones, because
 * the reported row numbers count in the new order. The sorted order is shared by the row lookup
 * and the merge, so both break if it is lost. Ages are worked out against a stored time that
 * follow and showAges set before they signal.
 */
#include "app/team/ui/RosterModel.h"

#include <QBrush>
#include <QColor>
#include <QLocale>

#include <algorithm>
#include <utility>

namespace vesk::app::team {

namespace {

// Runs of consecutive rows [first, last] in sorted rows.
std::vector<std::pair<int, int>> runsOf(const std::vector<int> &rows)
{
    std::vector<std::pair<int, int>> runs;
    for (const int row : rows) {
        // The `<=` and the max also accept a repeated row: 1, 2, 2, 5 gives the runs [1, 2] and
        // [5, 5].
        if (!runs.empty() && row <= runs.back().second + 1)
            runs.back().second = std::max(runs.back().second, row);
        else
            runs.emplace_back(row, row);
    }
    return runs;
}

} // namespace

RosterModel::RosterModel(const TeamModel &model, WhatText whatText, QObject *parent)
    : QAbstractTableModel(parent), m_model(model), m_whatText(std::move(whatText))
{
    for (const auto &entry : m_model.contacts())
        m_uids.push_back(entry.first);
}

int RosterModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_uids.size()); }

int RosterModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 3; }

QVariant RosterModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0: return tr("Callsign");
    case 1: return tr("What");
    case 2: return tr("Seen");
    default: return {};
    }
}

QVariant RosterModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_uids.size()))
        return {};
    const QString &uid = m_uids[std::size_t(index.row())];
    const int column = index.column();
    // Answered before the contact is looked up, so a row still gives its uid when its contact has
    // gone.
    if (role == Qt::UserRole)
        return column == 0 ? QVariant(uid) : QVariant();
    // A row whose contact went since the last take shows nothing until the
    // next one takes it away.
    const TakContact *c = m_model.contact(uid);
    if (!c)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        if (column == 0)
            return c->name;
        if (column == 1)
            return m_whatText ? m_whatText(*c) : c->label;
        if (column == 2)
            return c->isStale ? lastSeenText(c->lastSeenMs, m_nowMs) : ageText(m_nowMs - c->lastSeenMs);
        return {};
    case Qt::ForegroundRole:
        if (column == 0)
            return QBrush(QColor(c->isStale ? QString::fromLatin1(kStaleColour) : c->colour));
        if (column == 2 && c->isStale)
            return QBrush(QColor(QString::fromLatin1(kStaleColour)));
        return {};
    case Qt::ToolTipRole:
        if (column != 0 || c->isStale)
            return {};
        // The C locale keeps the decimal point whatever the user's language: 52.1 is shown as
        // 52.10000.
        return tr("%1, %2 — double-click to go there")
            .arg(QLocale::c().toString(c->latitude, 'f', 5), QLocale::c().toString(c->longitude, 'f', 5));
    default: return {};
    }
}

QString RosterModel::uidAt(int row) const
{
    // A row of -1, as an invalid index gives, yields an empty uid.
    return row >= 0 && row < int(m_uids.size()) ? m_uids[std::size_t(row)] : QString();
}

int RosterModel::rowOf(const QString &uid) const
{
    const auto at = std::lower_bound(m_uids.begin(), m_uids.end(), uid);
    return at != m_uids.end() && *at == uid ? int(at - m_uids.begin()) : -1;
}

void RosterModel::follow(const TeamModel::Changes &changes, qint64 nowMs)
{
    m_nowMs = nowMs;
    if (changes.rowsAdded || changes.rowsRemoved)
        matchRows();
    if (changes.allContacts) {
        // An empty roster has no last row to name, hence the test.
        if (!m_uids.empty())
            emit dataChanged(index(0, 0), index(int(m_uids.size()) - 1, 2));
        return;
    }
    reportChanged(changes.rows);
}

void RosterModel::showAges(qint64 nowMs)
{
    m_nowMs = nowMs;
    if (!m_uids.empty())
        emit dataChanged(index(0, 2), index(int(m_uids.size()) - 1, 2), {Qt::DisplayRole});
}

void RosterModel::reportChanged(std::vector<int> rows)
{
    // In row order: a view that finds each row by walking from the last
    // one it found walks the roster once.
    std::sort(rows.begin(), rows.end());
    const int count = int(m_uids.size());
    // A run that reaches outside the present rows is skipped whole.
    for (const auto &[first, last] : runsOf(rows))
        if (first >= 0 && last < count)
            emit dataChanged(index(first, 0), index(last, 2));
}

void RosterModel::resetRows()
{
    beginResetModel();
    m_uids.clear();
    m_uids.reserve(m_model.contacts().size());
    for (const auto &entry : m_model.contacts())
        m_uids.push_back(entry.first);
    endResetModel();
}

void RosterModel::matchRows()
{
    // Both lists are in uid order: one walk finds the rows that went and
    // the places of the uids that came.
    const TeamModel::Contacts &contacts = m_model.contacts();
    std::vector<int> gone;
    std::vector<int> came; // places in the new order
    {
        auto next = contacts.begin();
        std::size_t row = 0;
        int place = 0;
        while (row < m_uids.size() || next != contacts.end()) {
            // Removed rows are noted by their old numbers, new ones by their places in the new
            // order. Rows A, C against contacts B, C: A sorts before B, so row 0 is gone; B sorts
            // before C, so place 0 came; C matches and both sides move on.
            if (next == contacts.end() || (row < m_uids.size() && m_uids[row] < next->first)) {
                gone.push_back(int(row++));
            } else if (row == m_uids.size() || next->first < m_uids[row]) {
                came.push_back(place++);
                ++next;
            } else {
                ++row;
                ++next;
                ++place;
            }
        }
    }
    const std::vector<std::pair<int, int>> goneRuns = runsOf(gone);
    const std::vector<std::pair<int, int>> cameRuns = runsOf(came);
    // 64 runs are still signalled one by one; the 65th makes it a reset.
    if (int(goneRuns.size() + cameRuns.size()) > kMaxRuns) {
        resetRows();
        return;
    }
    // The last run first, so the rows before it keep their numbers.
    for (auto run = goneRuns.rbegin(); run != goneRuns.rend(); ++run) {
        // Qt needs the begin call before the list changes and the end call after it, here and for
        // the inserts.
        beginRemoveRows({}, run->first, run->second);
        m_uids.erase(m_uids.begin() + run->first, m_uids.begin() + run->second + 1);
        endRemoveRows();
    }
    // In order: a run's places count the runs before it, which are in.
    auto next = contacts.begin();
    int place = 0;
    for (const auto &[first, last] : cameRuns) {
        // Steps over contacts that already have a row, keeping `next` and `place` on the same
        // contact.
        while (place < first) {
            ++next;
            ++place;
        }
        beginInsertRows({}, first, last);
        std::vector<QString> added;
        added.reserve(std::size_t(last - first + 1));
        for (; place <= last; ++place, ++next)
            added.push_back(next->first);
        m_uids.insert(m_uids.begin() + first, std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
        endInsertRows();
    }
}

} // namespace vesk::app::team
