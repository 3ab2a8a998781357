#pragma once

// The entries of one catalogue document as a list model, one row an entry
// in the document's order: the display text is the name and version, the
// further roles carry what the list draws under it. A view shows only the
// rows in sight, so the cost of a long catalogue is its entries alone.
// Qt Core only; used on one thread.

#include "plugins/catalog/PluginCatalog.h"

#include <QAbstractListModel>

namespace vesk::plugins::catalog {

class CatalogListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        DescriptionRole = Qt::UserRole + 1,
        // "Needs " and needsText, or empty.
        NeedsRole,
        // "Community plugin", the author and the licence joined with " · " for
        // a community entry, else empty.
        FactsRole,
        IdRole,
    };

    explicit CatalogListModel(QObject *parent = nullptr);

    void setEntries(QList<Entry> entries);
    const QList<Entry> &entries() const { return m_entries; }
    // Null outside the rows.
    const Entry *entry(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<Entry> m_entries;
};

// The texts of an entry's card and row, as the roles above give them.
QString entryTitle(const Entry &entry);
QString entryNeeds(const Entry &entry);
QString entryFacts(const Entry &entry);

} // namespace vesk::plugins::catalog
