/*
 * Shows JSON rows in a tree and keeps the whole object inside its tree item, so selection, details
 * and signals read the row from the item and stay right however the table is sorted. A refill goes
 * through setRows, which rebuilds the items, restores the selection and ends by applying the
 * filter. Filtering hides items without removing them, and currentRow treats a hidden selection as
 * none. Listeners learn of both kinds of change through currentChanged.
 */
#include "app/server/ui/ServerTable.h"

#include "ui/kit/BoxLayouts.h"
#include "ui/kit/Kit.h"
#include "app/server/ServerValueText.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vesk::app::server::ui {

ServerColumn col(const QString &title, const QString &key)
{
    // The key is captured by value because the column outlives this call.
    return ServerColumn{title, [key](const QJsonObject &row) { return cellText(key, row); }};
}

std::vector<ServerColumn> memberColumns(std::initializer_list<MemberColumn> entries)
{
    std::vector<ServerColumn> columns;
    columns.reserve(entries.size());
    for (const MemberColumn &entry : entries)
        columns.push_back(col(QString::fromUtf8(entry.title), QString::fromUtf8(entry.key)));
    return columns;
}

ServerTable::ServerTable(std::vector<ServerColumn> columns_, QWidget *parent) : QWidget(parent), columns(std::move(columns_))
{
    auto *layout = vesk::ui::kit::makeColumn(this, {0, 0, 0, 0}, 6);

    filter = new QLineEdit;
    filter->setPlaceholderText(QStringLiteral("Filter"));
    filter->setClearButtonEnabled(true);
    layout->addWidget(filter);

    auto *splitter = new QSplitter(Qt::Vertical);
    splitter->setChildrenCollapsible(false);

    table = new QTreeWidget;
    table->setRootIsDecorated(false);
    table->setAlternatingRowColors(true);
    table->setUniformRowHeights(true);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    QStringList titles;
    for (const ServerColumn &column : columns)
        titles.append(column.title);
    table->setHeaderLabels(titles);
    table->header()->setStretchLastSection(true);
    // Until the user picks a column, rows sort by the first one, A to Z.
    table->header()->setSortIndicator(0, Qt::AscendingOrder);
    table->setMinimumHeight(140);
    splitter->addWidget(table);

    details = new QTreeWidget;
    details->setRootIsDecorated(false);
    details->setHeaderLabels({QStringLiteral("Field"), QStringLiteral("Value")});
    details->setColumnWidth(0, 150);
    details->setWordWrap(true);
    details->setMinimumHeight(90);
    splitter->addWidget(details);

    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    layout->addWidget(splitter, 1);

    emptyLabel = vesk::ui::kit::makeHintLabel(QString());
    emptyLabel->hide();
    layout->addWidget(emptyLabel);

    connect(filter, &QLineEdit::textChanged, this, [this] { applyFilter(); });
    // The details are filled before the signal goes out, so a listener finds them matching the new
    // selection.
    connect(table, &QTreeWidget::itemSelectionChanged, this, [this] {
        showDetails();
        emit currentChanged();
    });
    connect(table, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (const auto row = currentRow())
            emit activated(*row);
    });
}

ServerTable::~ServerTable() = default;

void ServerTable::setEmptyText(const QString &text) { emptyText = text; }

std::optional<QJsonObject> ServerTable::currentRow() const
{
    // An item hidden by the filter can stay selected, so the selection alone is not enough:
    // without the second test an action could run on a row the user cannot see.
    const QList<QTreeWidgetItem *> selected = table->selectedItems();
    if (selected.isEmpty() || selected.constFirst()->isHidden())
        return std::nullopt;
    return QJsonObject::fromVariantMap(selected.constFirst()->data(0, Qt::UserRole).toMap());
}

void ServerTable::setRows(const QJsonArray &rows)
{
    // The order is the precedence. The first of these members the selected row has is used alone:
    // a row with "id" 7 and "name" "alpha" is found again by its id, even if its name has changed.
    static const char *const selectionKeys[] = {"uid", "id", "uuid", "guid", "name", "hash"};
    QString key;
    QString keptValue;
    if (const auto row = currentRow()) {
        for (const char *candidate : selectionKeys) {
            const QString k = QString::fromLatin1(candidate);
            if (row->contains(k)) {
                key = k;
                keptValue = jsonText(row->value(k));
                break;
            }
        }
    }

    // Sorting is off during the fill so the table isn't sorted as items go in. Turning it on again
    // below sorts once, by the column and direction the header shows, which keeps the user's
    // choice.
    table->setSortingEnabled(false);
    {
        // Clearing runs the selection handlers once at most, not per row.
        const QSignalBlocker quiet(table);
        table->clear();
    }
    QTreeWidgetItem *match = nullptr;
    const int count = int(columns.size());
    QList<QTreeWidgetItem *> items;
    items.reserve(rows.size());
    for (const QJsonValue &element : rows) {
        const QJsonObject o = element.toObject();
        auto *item = new QTreeWidgetItem;
        // A column without a text function gets an empty cell; calling an empty std::function
        // would throw.
        for (int c = 0; c < count; ++c)
            item->setText(c, columns[size_t(c)].text ? columns[size_t(c)].text(o) : QString());
        item->setData(0, Qt::UserRole, o.toVariantMap());
        items.append(item);
        // With duplicate keys the first row in the order received is selected.
        if (!match && !key.isEmpty() && o.contains(key) && jsonText(o.value(key)) == keptValue)
            match = item;
    }
    table->addTopLevelItems(items);
    table->setSortingEnabled(true);

    // The last column is left out because it stretches over the remaining width. The others fit
    // their contents up to 260 pixels: one needing 400 gets 260, one needing 180 keeps 180.
    if (count > 1) {
        for (int c = 0; c < count - 1; ++c) {
            table->resizeColumnToContents(c);
            if (table->columnWidth(c) > 260)
                table->setColumnWidth(c, 260);
        }
    }

    // Selecting the match runs the selection handler, which fills the details. Without a match
    // nothing does, as the clearing was silent, so the details of the old row have to be taken
    // down here.
    if (match)
        table->setCurrentItem(match);
    else
        showDetails();

    emptyLabel->setText(emptyText.isEmpty() ? QStringLiteral("Nothing here yet.") : emptyText);
    emptyLabel->setVisible(rows.isEmpty());
    // New items start out visible, so a filter text still in the field must be applied again after
    // every refill.
    applyFilter();
}

void ServerTable::applyFilter()
{
    const QString t = filter->text().trimmed();
    const int columnCount = table->columnCount();
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = table->topLevelItem(i);
        bool visible = t.isEmpty();
        for (int c = 0; !visible && c < columnCount; ++c)
            visible = item->text(c).contains(t, Qt::CaseInsensitive);
        // Only changes are passed on: each one relays out the view, which
        // over a long list costs more than the whole comparison.
        if (item->isHidden() == visible)
            item->setHidden(!visible);
    }
    // Hiding or showing the selected item changes what currentRow returns without changing the
    // selection, so the table sends no signal of its own for it.
    emit currentChanged();
}

void ServerTable::showDetails()
{
    details->clear();
    const auto row = currentRow();
    details->setVisible(row.has_value());
    if (!row)
        return;
    FieldTexts pairs;
    // Nested members are flattened into pairs of name and text, one line each. The items are
    // collected first and added in one go.
    flattenJson(QString(), *row, pairs);
    QList<QTreeWidgetItem *> items;
    items.reserve(qsizetype(pairs.size()));
    for (const auto &[name, text] : pairs) {
        auto *item = new QTreeWidgetItem;
        item->setText(0, humanizeKey(name));
        item->setText(1, text);
        item->setToolTip(1, text);
        items.append(item);
    }
    details->addTopLevelItems(items);
}

} // namespace vesk::app::server::ui
