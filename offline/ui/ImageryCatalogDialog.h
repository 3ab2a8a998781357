#pragma once

// The dialog that browses the imagery catalogue by text, service and
// category and hands the chosen source to its creator. It never changes the
// map itself and stays open after adding.
//
// Construction: ImageryCatalog(parent); the creator assigns onAdd, sets
// Qt::WA_DeleteOnClose and shows it without making it modal.

#include <QDialog>

#include <functional>

#include "offline/ImageryCatalogue.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTreeWidget;

namespace vesk::offline::ui {

class ImageryCatalog : public QDialog {
    Q_OBJECT
public:
    // Rows listed at most; further matches are only counted.
    static constexpr int kMaxRows = 600;

    explicit ImageryCatalog(QWidget *parent);
    ~ImageryCatalog() override;

    std::function<void(const vesk::offline::CatalogEntry &)> onAdd;

    void refresh();
    void addSelected();

private:
    QLineEdit *search = nullptr;
    QComboBox *serviceFilter = nullptr;
    QComboBox *categoryFilter = nullptr;
    QTreeWidget *list = nullptr;
    QLabel *countLabel = nullptr;
};

} // namespace vesk::offline::ui
