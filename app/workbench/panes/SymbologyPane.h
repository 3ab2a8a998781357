#pragma once

#include <QWidget>

#include <cstdint>

#include "app/workbench/panes/DocumentFwd.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QSlider;
class QSpinBox;
class QVBoxLayout;

namespace vesk::app::workbench::panes {

class ColourButton;

// The side pane that styles one vector layer: renderer, colours, widths,
// point size and shape, classification, labels and layer opacity. Every edit
// becomes the layer's style through GisDocument::setStyle, so the map
// redraws the layer; the legend below the controls follows. While visible the pane follows the active layer.
class SymbologyPane : public QWidget {
    Q_OBJECT
public:
    // The document and the map must outlive the pane.
    SymbologyPane(vesk::gis::document::GisDocument *document, vesk::map::document::GisMap *map, QWidget *parent = nullptr);
    ~SymbologyPane() override;

    void setLayer(uint64_t id);
    uint64_t layerId() const { return m_layerId; }
    // Copies the shown layer's style into the controls, or disables the pane.
    void rebuild();

    // The controls, for the owner's and tests' use.
    QLabel *title() const { return m_title; }
    QComboBox *rendererBox() const { return m_renderer; }
    QComboBox *fieldBox() const { return m_field; }
    ColourButton *fillButton() const { return m_fill; }
    ColourButton *outlineButton() const { return m_outline; }
    QDoubleSpinBox *widthBox() const { return m_width; }
    QDoubleSpinBox *sizeBox() const { return m_size; }
    QComboBox *shapeBox() const { return m_shape; }
    QSlider *fillOpacitySlider() const { return m_fillOpacity; }
    QComboBox *rampBox() const { return m_ramp; }
    QComboBox *methodBox() const { return m_method; }
    QSpinBox *classesBox() const { return m_classes; }
    QWidget *classificationBlock() const { return m_classification; }
    QComboBox *labelFieldBox() const { return m_labelField; }
    QSlider *layerOpacitySlider() const { return m_opacity; }
    // The legend's rows: entry labels, then the "… and n more" hint if any.
    QStringList legendTexts() const;

private:
    void apply(bool forceReclassify);
    void updateRows();
    void rebuildLegend();
    QWidget *addFormRow(QFormLayout *form, const QString &label, QWidget *field);

    vesk::gis::document::GisDocument *m_document = nullptr;
    vesk::map::document::GisMap *m_map = nullptr;
    uint64_t m_layerId = 0;
    bool m_updating = false;
    QLabel *m_title = nullptr;
    QComboBox *m_renderer = nullptr;
    ColourButton *m_fill = nullptr;
    ColourButton *m_outline = nullptr;
    QDoubleSpinBox *m_width = nullptr;
    QDoubleSpinBox *m_size = nullptr;
    QComboBox *m_shape = nullptr;
    QSlider *m_fillOpacity = nullptr;
    QComboBox *m_field = nullptr;
    QComboBox *m_ramp = nullptr;
    QComboBox *m_method = nullptr;
    QSpinBox *m_classes = nullptr;
    QWidget *m_classification = nullptr;
    QVBoxLayout *m_legend = nullptr;
    QComboBox *m_labelField = nullptr;
    QSpinBox *m_labelSize = nullptr;
    ColourButton *m_labelColour = nullptr;
    QCheckBox *m_halo = nullptr;
    QSlider *m_opacity = nullptr;
    QFormLayout *m_symbolForm = nullptr;
};

} // namespace vesk::app::workbench::panes
