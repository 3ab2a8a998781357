/*
 * Shows a searchable, filterable list of the imagery catalog's entries and hands the chosen one to
 * the onAdd callback. The constructor builds the widgets and routes each change of the search text
 * or the two filters to refresh(), which rebuilds the list from catalogEntries(). Each row carries
 * only its entry's position in that vector, and addSelected() uses the position to look the entry
 * up again. This relies on the catalog keeping its order while rows are on display.
 */
#include "offline/ui/ImageryCatalogDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "ui/kit/Icons.h"

namespace vesk::offline::ui {

ImageryCatalog::ImageryCatalog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Imagery Catalog"));
    resize(760, 560);
    auto *layout = new QVBoxLayout(this);

    auto *filters = new QHBoxLayout;
    search = new QLineEdit;
    search->setPlaceholderText(QStringLiteral("Search by name, place or description"));
    search->setClearButtonEnabled(true);
    serviceFilter = new QComboBox;
    // Empty item data stands for no filter; the other items carry the exact text that refresh()
    // compares with an entry's type.
    serviceFilter->addItem(QStringLiteral("All services"), QString());
    serviceFilter->addItem(QStringLiteral("Tile services"), QStringLiteral("tms"));
    serviceFilter->addItem(QStringLiteral("WMS"), QStringLiteral("wms"));
    categoryFilter = new QComboBox;
    categoryFilter->addItem(QStringLiteral("All categories"), QString());
    QSet<QString> seen;
    for (const vesk::offline::CatalogEntry &entry : vesk::offline::catalogEntries())
        seen.insert(entry.category);
    QList<std::pair<QString, QString>> categories; // shown name, data
    // An entry without a category gets "-" as its data, because empty data already means all
    // categories. refresh() turns "-" back into an empty string.
    for (const QString &value : std::as_const(seen))
        categories.append({vesk::offline::imageryCategoryName(value), value.isEmpty() ? QStringLiteral("-") : value});
    // QSet iterates in no defined order, so the names are sorted to keep the drop-down stable
    // between runs.
    std::sort(categories.begin(), categories.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[shown, value] : categories)
        categoryFilter->addItem(shown, value);
    filters->addWidget(search, 1);
    filters->addWidget(serviceFilter, 0);
    filters->addWidget(categoryFilter, 0);
    layout->addLayout(filters);

    list = new QTreeWidget;
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAlternatingRowColors(true);
    list->setHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("Service"), QStringLiteral("Category"), QStringLiteral("Zoom")});
    // With the last section's stretch off, the name column alone takes up the spare width.
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column <= 3; ++column)
        list->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    list->setSortingEnabled(false);
    layout->addWidget(list, 1);

    auto *bottom = new QHBoxLayout;
    countLabel = new QLabel;
    countLabel->setProperty("role", QStringLiteral("hint"));
    bottom->addWidget(countLabel, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    QPushButton *add = buttons->addButton(QStringLiteral("Add to Map"), QDialogButtonBox::AcceptRole);
    add->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("add")));
    bottom->addWidget(buttons);
    layout->addLayout(bottom);
    add->setDefault(true); // now that it is inside the dialog: Enter adds the current row

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The button's own click is connected, not the box's accepted signal, so adding does not close
    // the dialog and several sources can be added in turn.
    connect(add, &QPushButton::clicked, this, [this] { addSelected(); });
    connect(list, &QTreeWidget::itemDoubleClicked, this, [this] { addSelected(); });
    connect(search, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(serviceFilter, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(categoryFilter, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    // The filters were filled before their signals were connected, so the first listing has to be
    // requested here.
    refresh();
}

ImageryCatalog::~ImageryCatalog() = default;

void ImageryCatalog::refresh()
{
    // Clearing deletes the old items, so the previous selection is lost on every filter change.
    list->clear();
    const QString needle = search->text().trimmed();
    const QString service = serviceFilter->currentData(Qt::UserRole).toString();
    QString category = categoryFilter->currentData(Qt::UserRole).toString();
    // Must be read before "-" is cleared below; afterwards, "all categories" and "no category"
    // would both be an empty string.
    const bool anyCategory = category.isEmpty();
    if (category == QLatin1String("-"))
        category.clear();

    const std::vector<vesk::offline::CatalogEntry> &entries = vesk::offline::catalogEntries();
    QList<QTreeWidgetItem *> rows;
    qint64 matches = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const vesk::offline::CatalogEntry &entry = entries[i];
        if (!service.isEmpty() && service != entry.type)
            continue;
        if (!anyCategory && category != entry.category)
            continue;
        // The trimmed text is matched as one piece, ignoring case, so two words must appear side
        // by side in the name, description or id.
        if (!needle.isEmpty() && !entry.name.contains(needle, Qt::CaseInsensitive) &&
            !entry.description.contains(needle, Qt::CaseInsensitive) && !entry.id.contains(needle, Qt::CaseInsensitive))
            continue;
        // Counting goes on past the row limit so that the label can give the true total: with
        // kMaxRows + 5 matches, kMaxRows rows are listed and the label reports all of them.
        ++matches;
        if (rows.size() >= kMaxRows)
            continue;
        auto *row = new QTreeWidgetItem(QStringList{
            entry.name, entry.type == QLatin1String("tms") ? QStringLiteral("Tiles") : QStringLiteral("WMS"),
            vesk::offline::imageryCategoryName(entry.category), QStringLiteral("%1–%2").arg(entry.minZoom).arg(entry.maxZoom)});
        // The position is the index in the whole catalog, not the row number, since filtering
        // leaves gaps: if entries 0 and 4 match, the second row stores 4.
        row->setData(0, Qt::UserRole, QVariant::fromValue<quint64>(i));
        row->setToolTip(0, entry.description.isEmpty() ? entry.name : entry.name + QStringLiteral("\n\n") + entry.description);
        if (entry.best)
            row->setIcon(0, vesk::ui::kit::themedIcon(QStringLiteral("star")));
        rows.append(row);
    }
    list->addTopLevelItems(rows);
    // Making the first match current lets Enter add it straight from the search field.
    if (!rows.isEmpty())
        list->setCurrentItem(rows.first());
    if (matches > kMaxRows) {
        countLabel->setText(QStringLiteral("%1 sources match; the first %2 are listed. Narrow the search to see the rest.")
                                .arg(matches)
                                .arg(kMaxRows));
    } else {
        countLabel->setText(QStringLiteral("%1 of %2 sources").arg(matches).arg(entries.size()));
    }
}

void ImageryCatalog::addSelected()
{
    // There is no current row when nothing matches, and onAdd may be unset; either way the request
    // is ignored.
    QTreeWidgetItem *row = list->currentItem();
    if (!row || !onAdd)
        return;
    const quint64 position = row->data(0, Qt::UserRole).toULongLong();
    const std::vector<vesk::offline::CatalogEntry> &entries = vesk::offline::catalogEntries();
    if (position >= entries.size())
        return;
    onAdd(entries[position]);
}

} // namespace vesk::offline::ui
