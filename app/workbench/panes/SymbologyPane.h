#pragma once

#include <QWidget>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QSlider;
class QSpinBox;
class QVBoxLayout;

namespace vesk::app {

class ColourButton;
class GisDocument;
class GisMap;

// The side pane that styles one vector layer: renderer, colours, widths,
// point size and shape, classification, labels and layer opacity. Every edit
// goes straight into the layer's style and is announced with
// notifyStyleChanged, so the map redraws the layer; the legend below the
// controls follows. While visible the pane follows the active layer.
class SymbologyPane : public QWidget {
    Q_OBJECT
public:
    // The document and the map must outlive the pane.
    SymbologyPane(GisDocument *document, GisMap *map, QWidget *parent = nullptr);
    ~SymbologyPane() override;

    void setLayer(uint64_t id);
    uint64_t layerId() const { return m_layerId; }
    // Copies the shown layer's style into the controls, or disables the pane.
    void rebuild();

private:
    void apply(bool forceReclassify);
    void updateRows();
    void rebuildLegend();
    QWidget *addFormRow(QFormLayout *form, const QString &label, QWidget *field);

    GisDocument *m_document = nullptr;
    GisMap *m_map = nullptr;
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

} // namespace vesk::app
