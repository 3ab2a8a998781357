#pragma once

// The team pane's roster as an item model over the team model's contacts:
// one row a contact in uid order, the columns "Callsign", "What" and
// "Seen". A row holds only its uid; its texts, colours and tool tip are
// made when a view asks for them, so a view draws the rows in sight and
// nothing is made for the others.
//
// The pane hands it each take of the team model's changes (follow): rows
// of uids that came or went are inserted or removed (a run of rows at a
// time, or the whole roster reset when that is fewer signals), and each
// run of changed rows is reported once by dataChanged, the runs in row
// order. The work of a take is O(changed) when no uid came or went, O(n)
// when some did; a view that finds the rows it shows by walking from the
// last one it found then walks the roster at most once a take.
//
// The "Seen" column reads the ages against the time of the last take or
// of the last showAges, not the clock at drawing time: a row shows what
// the last refresh said of it.
//
// Bounds: one row a contact of the team model (TeamModel::kMaxContacts).
// GUI thread only.

#include <QAbstractTableModel>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <vector>

#include "app/team/TakContact.h"
#include "app/team/TeamModel.h"

namespace vesk::app::team {

class RosterModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // A contact's "What" text (its label and the path it came by).
    using WhatText = std::function<QString(const TakContact &contact)>;
    // The colour of contacts that stopped reporting.
    static constexpr const char *kStaleColour = "#8a8f98";
    // More runs than this in one take reset the roster instead.
    static constexpr int kMaxRuns = 64;

    // The rows of the model's contacts as they are; from here on the
    // rows change only by follow.
    RosterModel(const TeamModel &model, WhatText whatText, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The rows follow one take of the team model's changes, read at `nowMs`.
    void follow(const TeamModel::Changes &changes, qint64 nowMs);
    // Only the ages moved on: column 2 of every row is read again at `nowMs`.
    void showAges(qint64 nowMs);
    // The uid of a row (empty outside the roster).
    QString uidAt(int row) const;
    // The row of a uid, -1 when the roster has none (O(log n)).
    int rowOf(const QString &uid) const;

private:
    // The roster's rows made the team model's order again.
    void matchRows();
    void resetRows();
    void reportChanged(std::vector<int> rows);

    const TeamModel &m_model;
    WhatText m_whatText;
    // The uid of each row, in uid order.
    std::vector<QString> m_uids;
    qint64 m_nowMs = 0;
};

} // namespace vesk::app::team
