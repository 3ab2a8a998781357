#pragma once

// The dialogs over the provider-key store: one that asks for the key of a
// single provider (checking it with the provider before saving, with a
// "Save Anyway" way past a failed check) and "Map Provider Keys", which lists
// every provider with its state. The key field shows the key masked except
// while it is edited.

#include "map/overlays/OverlaysFwd.h"
#include "map/overlays/catalogue/MapServiceUrls.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vesk::app::maps {

class MapKeyDialog : public QDialog {
    Q_OBJECT
public:
    MapKeyDialog(vesk::map::overlays::MapKeys &keys, const vesk::map::overlays::ProviderKeyHelp &help, QWidget *parent = nullptr);

    QLineEdit *keyField() const { return m_field; }
    QLabel *statusLabel() const { return m_status; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *removeButton() const { return m_remove; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    void save();
    void setBusy(bool busy);

    vesk::map::overlays::MapKeys &m_keys;
    QString m_provider;
    QString m_name;
    std::shared_ptr<bool> m_saveAnyway = std::make_shared<bool>(false);
    QLineEdit *m_field = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_cancel = nullptr;
};

class MapProviderKeysDialog : public QDialog {
    Q_OBJECT
public:
    explicit MapProviderKeysDialog(vesk::map::overlays::MapKeys &keys, QWidget *parent = nullptr);

    struct Row {
        QString provider;
        QLabel *name = nullptr;
        QLabel *status = nullptr;
        QPushButton *button = nullptr;
    };
    const std::vector<Row> &rows() const { return m_rows; }
    // Recomputes a row's texts from the store.
    void refreshRow(Row &row);

private:
    vesk::map::overlays::MapKeys &m_keys;
    std::vector<Row> m_rows;
};

// Shows the key dialog of one provider over `parent`; true when a key was
// saved. False at once, with no dialog, for a provider without a help row.
bool askMapKey(vesk::map::overlays::MapKeys &keys, const QString &provider, QWidget *parent);
// Shows "Map Provider Keys" over `parent` until it closes.
void manageMapKeys(vesk::map::overlays::MapKeys &keys, QWidget *parent);

} // namespace vesk::app::maps
