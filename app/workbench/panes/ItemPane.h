#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "gis/document/SearchAssignments.h"
#include "app/workbench/panes/DocumentFwd.h"

class QFormLayout;
class QLabel;
class QScrollArea;

namespace vesk::app::workbench::panes {

// The side-panel page that shows and edits one feature: title, geometry
// readout, one editor row per attribute field, a photo preview, the search
// assignment rows, and zoom, vertex-editing and delete buttons. Every edit
// goes through the document's operations, whose signals the map, the table
// and the links follow.
class ItemPane : public QWidget {
    Q_OBJECT
public:
    // The document must outlive the pane.
    explicit ItemPane(vesk::gis::document::GisDocument *document, QWidget *parent = nullptr);
    ~ItemPane() override;

    std::function<void(uint64_t layerId, uint64_t featureIndex)> zoomToFeature;
    std::function<void()> editVertices;
    std::function<vesk::gis::document::assignment::Me()> identitySource;
    bool metricUnits = false;
    // The delete question; replaceable so it can be answered without a dialog.
    std::function<bool(QWidget *)> confirmDelete;

    void showFeature(uint64_t layerId, uint64_t featureIndex);
    // The single selected feature (the active layer first), or nothing.
    void followSelection();
    void rebuild();
    // Writes one attribute value of the shown feature from typed text; false
    // when nothing was stored (no feature, bad column, or text refused for a
    // numeric field, whose reason the pane then shows).
    bool setField(int column, const QString &text);

    const vesk::gis::document::GisLayer *currentLayer() const;
    uint64_t layerId() const { return m_layerId; }
    uint64_t featureIndex() const { return m_featureIndex; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    QLabel *messageLabel() const { return m_message; }
    QLabel *photoLabel() const { return m_photo; }
    QWidget *formWidget() const { return m_form; }
    QWidget *emptyHint() const { return m_empty; }

    // The label of a field key ("teamsize" → "Team size", "folder_id" →
    // "Folder id").
    static QString fieldLabel(const QString &key);

private:
    void choiceChanged(int column, const QString &lowerKey, const QString &text);
    void addLayerAssignmentRow(const vesk::gis::document::GisLayer &layer);
    void advanceLayerAssignment(int statusColumn, const QString &nextStatus);
    void addItemAssignmentSection(const vesk::gis::document::GisLayer &layer);
    void advanceItemAssignment(nlohmann::json sar, const QString &nextStatus);
    void commitItemAssignment(nlohmann::json sar);
    vesk::gis::document::assignment::Me identity() const;
    void showMessage(const QString &text);
    void deleteFeature();
    QWidget *choiceEditor(int column, const QString &lower, const QString &value);
    void fitWidth();

    vesk::gis::document::GisDocument *m_document = nullptr;
    uint64_t m_layerId = 0;
    uint64_t m_featureIndex = 0;
    bool m_updating = false;
    QString m_syncId;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QLabel *m_message = nullptr;
    QWidget *m_empty = nullptr;
    QLabel *m_photo = nullptr;
    QWidget *m_form = nullptr;
    QFormLayout *m_formLayout = nullptr;
    QWidget *m_buttons = nullptr;
    QScrollArea *m_scroll = nullptr;
};

} // namespace vesk::app::workbench::panes
