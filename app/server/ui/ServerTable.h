#pragma once

// The list widget of the server pages: a filter field over a sortable table
// of JSON rows (one per object, one column per ServerColumn) and, under it,
// every field of the selected row with readable names. The selection is
// kept across refills by the row's "uid", "id", "uuid", "guid", "name" or
// "hash". Elements that are no objects become empty rows.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QTreeWidget;

namespace vesk::app::server::ui {

struct ServerColumn {
    QString title;
    std::function<QString(const QJsonObject &)> text; // may be empty: empty cells
};

// A column titled `title` showing cellText of the member `key`.
ServerColumn col(const QString &title, const QString &key);

// A column title and the member it shows, as a table of columns lists them.
struct MemberColumn {
    const char *title;
    const char *key;
};

// One col() per entry, in order.
std::vector<ServerColumn> memberColumns(std::initializer_list<MemberColumn> entries);

class ServerTable : public QWidget {
    Q_OBJECT
public:
    explicit ServerTable(std::vector<ServerColumn> columns, QWidget *parent = nullptr);
    ~ServerTable() override;

    void setRows(const QJsonArray &rows);
    // Shown for an empty list from the next setRows; empty: "Nothing here yet."
    void setEmptyText(const QString &text);
    // The selected row while it is visible.
    std::optional<QJsonObject> currentRow() const;

    std::vector<ServerColumn> columns;
    QLineEdit *filter = nullptr;
    QTreeWidget *table = nullptr;
    QTreeWidget *details = nullptr;
    QLabel *emptyLabel = nullptr;
    QString emptyText;

signals:
    void currentChanged();
    void activated(const QJsonObject &row);

private:
    void applyFilter();
    void showDetails();
};

} // namespace vesk::app::server::ui
