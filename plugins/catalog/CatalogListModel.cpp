/*
 * Keeps a list of catalogue entries for a view: setEntries swaps the whole list inside a model
 * reset, and data() finds the entry of a row and answers most roles through the free text
 * functions, which other code can call for the same wording.
 */
#include "plugins/catalog/CatalogListModel.h"

namespace vesk::plugins::catalog {

QString entryTitle(const Entry &entry)
{
    return entry.version.isEmpty() ? entry.name : QStringLiteral("%1 %2").arg(entry.name, entry.version);
}

QString entryNeeds(const Entry &entry)
{
    const QString needs = needsText(entry);
    return needs.isEmpty() ? QString() : QStringLiteral("Needs %1").arg(needs);
}

QString entryFacts(const Entry &entry)
{
    if (!entry.community)
        return {};
    QStringList facts{QStringLiteral("Community plugin")};
    if (!entry.author.isEmpty())
        facts << entry.author;
    if (const QString licence = licenseText(entry); !licence.isEmpty())
        facts << licence;
    return facts.join(QStringLiteral(" \u00b7 "));
}

CatalogListModel::CatalogListModel(QObject *parent) : QAbstractListModel(parent) {}

void CatalogListModel::setEntries(QList<Entry> entries)
{
    beginResetModel();
    // Pointers handed out by entry() point into this list and must not be used after the swap.
    m_entries = std::move(entries);
    endResetModel();
}

const Entry *CatalogListModel::entry(int row) const { return row >= 0 && row < m_entries.size() ? &m_entries[row] : nullptr; }

int CatalogListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant CatalogListModel::data(const QModelIndex &index, int role) const
{
    const Entry *e = index.isValid() ? entry(index.row()) : nullptr;
    if (!e)
        return {};
    switch (role) {
    case Qt::DisplayRole: return entryTitle(*e);
    case Qt::ToolTipRole:
    case DescriptionRole: return e->description;
    case NeedsRole: return entryNeeds(*e);
    case FactsRole: return entryFacts(*e);
    case IdRole: return e->id;
    default: return {};
    }
}

} // namespace vesk::plugins::catalog
