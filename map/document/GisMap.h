#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "gis/document/GisDocument.h"
#include "gis/measures/WindBarb.h"
#include "map/document/InputGrace.h"
#include "map/engine/facade/MapFacade.h"

namespace vesk::map::document {

// What the mirror needs of the globe widget: its engine, a way to ask for a
// new frame, its device pixel ratio and the interface font for labels.
// `labelBudgetMs` above 0 is how long one turn of the event loop may spend
// painting new label images: labels asked for after that are painted at
// the next turns, in the order they were asked for, and their layers are
// handed to the engine again once they are ready. 0 paints every label
// when it is asked for.
struct GisMapView {
    vesk::map::engine::MapFacade *engine = nullptr;
    std::function<void()> repaint;
    // Asks for the frame that shows what the user's input changed (a
    // selection's outlines): drawn at once, while frames for changes from
    // elsewhere wait out the input's grace. Empty: `repaint` serves.
    std::function<void()> showInput;
    std::function<double()> devicePixelRatio;
    std::function<QFont(int pixelSize, int weight)> font;
    int labelBudgetMs = 0;
};

// The style fields a legend swatch is drawn from.
struct SwatchStyle {
    QColor stroke;
    double width = 2.0;
    QColor fill;
    double size = 10.0;
    int32_t shape = 0;
};

// Keeps the globe in step with the GIS document: one engine feature layer
// per vector layer, one image layer per raster layer, one imagery layer per
// map-service layer, their order, visibility and opacity, and the outlines
// of the selected features. Every document signal is handled completely
// before the emitting call returns.
class GisMap : public QObject {
    Q_OBJECT
public:
    // One row of a layer's legend.
    struct LegendEntry {
        QString label;
        QColor stroke;
        QColor fill;
        int32_t kind = 0;  // the layer's geometry kind
        int32_t shape = 0; // the style's point shape
    };

    // Connects to the document; layers present now reach the engine with the
    // next layersChanged.
    GisMap(vesk::gis::document::GisDocument *document, GisMapView view, QObject *parent = nullptr);

    // The engine layer that shows a document layer; 0 while it has none
    // (not yet mirrored, or refused by the engine).
    uint64_t engineLayer(uint64_t documentLayerId) const;
    // True while label images wait for a later turn or a layer waits to be
    // handed to the engine again with them: the map is not yet as drawn.
    bool labelsWaiting() const { return !waitingKeys.empty() || !layersWaiting.empty(); }
    // Label images. Each label text in its look has one engine icon, shared
    // by the layers whose records carry it. An icon no layer's records carry
    // is idle; at most kIdleLabelIcons idle icons stay for a return to
    // where they were drawn, those idle longest removed from the engine
    // first, once no label waits to be painted. The label icons held are so
    // bounded by the labels handed to the engine (4,000 a layer) plus
    // kIdleLabelIcons.
    static constexpr std::size_t kIdleLabelIcons = 256;
    // The label images the engine holds for the document's layers.
    std::size_t labelIconsHeld() const { return labelUse.size(); }

    // The fill and outline a feature of a layer of `kind` is drawn with when
    // its style gives it `colour`: the rule the map's records and the
    // legend's rows share, so that a legend shows what the map draws.
    struct DrawnColours {
        QColor fill;
        QColor stroke;
    };
    static DrawnColours drawnColours(const vesk::gis::document::LayerStyle &style, vesk::gis::GeometryKind kind,
                                     const QColor &colour);
    // The colour the style gives one feature of the layer.
    QColor featureColour(const vesk::gis::document::GisLayer &layer, const vesk::gis::Feature &feature) const;

    // Rows of a layer coloured from a field listed at most: one per
    // distinct colour drawn, in the order the features first use them.
    static constexpr std::size_t kMaxFieldColourRows = 64;
    // The rows that explain a layer's colours, each in the colours its
    // features are drawn with.
    std::vector<LegendEntry> legendEntries(const vesk::gis::document::GisLayer &layer) const;
    // A marker shape filled and outlined, square, at a device pixel ratio;
    // sizes below 4 draw at 4.
    static QImage markerImage(int shape, const QColor &fill, const QColor &stroke, double size, double pixelRatio);
    // A small picture of a style for a geometry kind: `side` logical pixels
    // square at device pixel ratio 2.
    static QImage legendSwatch(const SwatchStyle &style, vesk::gis::GeometryKind kind, int side);

private:
    void syncLayers();
    void refreshLayer(uint64_t id);
    // A layer whose features were updated in place (featuresUpdated): its
    // kept records are reused, only the new ones made.
    void updateLayer(uint64_t id, const std::vector<std::size_t> &from);
    void applyDisplay(uint64_t id);
    void updateHighlights();
    void orderLayers();
    void repaint();
    // What a feature's record is made with: the layer's fields of the
    // style, and how many labels the layer has so far.
    struct RecordFields {
        int label = -1;
        int rotation = -1;
        int value = -1;
        int icon = -1;
        int symbol = -1;
        bool mapItems = false;
        int labels = 0;
        // The look part of the label keys made so far, by label offset and
        // variant: made once per walk, not once per feature.
        std::vector<std::pair<std::pair<double, int>, QString>> labelLooks;
    };
    static RecordFields recordFieldsOf(const vesk::gis::document::GisLayer &layer);
    // The layer's engine records one at a time, in the order of its features
    // (features without a geometry the engine draws are passed over).
    vesk::map::engine::FeatureSource engineFeatures(const vesk::gis::document::GisLayer &layer);
    bool engineRecord(const vesk::gis::document::GisLayer &layer, const vesk::gis::Feature &feature, RecordFields &fields,
                      vesk::map::engine::MapFeature &record);
    // A feature's record without its label, and where its label would go
    // (labelOffset, labelVariant).
    bool recordBody(const vesk::gis::document::GisLayer &layer, const vesk::gis::Feature &feature, const RecordFields &fields,
                    vesk::map::engine::MapFeature &record, double &labelOffset, int &labelVariant);
    // The records of a layer updated in place, one per feature in order,
    // kept while only updates change it: any other change of the layer or
    // its style drops them.
    struct KeptRecord {
        bool drawn = false;
        vesk::map::engine::MapFeature record; // without its label
        bool labelled = false;                // has a label text and an anchor
        QString labelText;
        vesk::map::engine::GeoPoint anchor;
        double labelOffset = -1.0;
        int labelVariant = 0;
        int labelIcon = -1; // -1 until painted
    };
    struct KeptRecords {
        RecordFields fields;
        std::vector<KeptRecord> records;
    };
    KeptRecord keptRecord(const vesk::gis::document::GisLayer &layer, const vesk::gis::Feature &feature, RecordFields &fields);
    // Hands the kept records to the engine, each label within the layer's
    // limit asked for once until its image is made.
    void handOverKept(const vesk::gis::document::GisLayer &layer, uint64_t engineId, KeptRecords &kept);
    int markerIcon(int shape, const QColor &fill, const QColor &stroke, double size, double value);
    int markerIconFor(int shape, const QColor &fill, const QColor &stroke, double size,
                      const vesk::gis::measures::WindBarb &barb);
    int pinIcon(const QString &name, const QColor &colour, double size);
    int namedIcon(const QString &text);
    // The label image's id, or -1 while it waits for a later turn.
    int labelIcon(uint64_t layerId, const QString &text, const vesk::gis::document::LayerStyle &style, double offset, int variant,
                  RecordFields &fields);
    vesk::map::engine::MapIcon paintLabel(const QString &text, const vesk::gis::document::LayerStyle &style, double offset,
                                          int variant) const;
    // How long this turn of the event loop has painted labels so far.
    qint64 labelTurnSpentMs();
    // Paints waiting labels for one turn, or hands the layers that wait for
    // them to the engine again.
    void paintWaitingLabels();
    double pixelRatio() const;
    QFont labelFont(int pixelSize) const;
    int registerIcon(std::map<QString, int> &ids, const QString &key, const vesk::map::engine::MapIcon &icon);
    int registerLabel(const QString &key, const vesk::map::engine::MapIcon &icon);

    vesk::gis::document::GisDocument *document = nullptr;
    GisMapView view;
    std::map<uint64_t, uint64_t> engineLayers;   // document layer id → engine layer id
    std::map<uint64_t, KeptRecords> keptRecords; // by document layer id
    // The layer whose update was handed over: its layerChanged that follows
    // needs no hand-over again.
    uint64_t updatedLayer = 0;
    std::map<QString, int> iconIds;
    std::map<QString, int> labelIds;
    struct LabelUse {
        QString key;
        uint64_t lastCarried = 0; // the hand-over that last carried it
    };
    std::map<int, LabelUse> labelUse;                   // by icon
    std::map<uint64_t, std::vector<int>> labelsCarried; // by document layer id, sorted
    std::vector<int> carrying;                          // the labels of the layer being handed over
    uint64_t handOvers = 0;
    // Ends a layer's hand-over: its records carry the labels gathered in
    // `carrying` (none once it is gone); idle labels past the bound go.
    void carried(uint64_t layerId);
    void releaseIdleLabels();
    struct LastMarker {
        int shape = 0;
        QColor fill;
        QColor stroke;
        double size = 0.0;
        int speed = 0;
        int id = -1;
    };
    LastMarker lastMarker;

    // Labels waiting for a later turn, in the order they were asked for.
    // At most kMaxWaitingLabels wait; a label asked for beyond that is asked
    // for again when its layer is next handed to the engine.
    static constexpr std::size_t kMaxWaitingLabels = 16384;
    // While labels wait, layers of at most kProgressiveLabelFeatures
    // features are handed to the engine again at most this often; every
    // layer once no label waits.
    static constexpr qint64 kWaitingRefreshMs = 400;
    static constexpr std::size_t kProgressiveLabelFeatures = 5000;
    struct WaitingLabel {
        QString key;
        QString text;
        vesk::gis::document::LayerStyle style;
        double offset = 0.0;
        int variant = 0;
    };
    std::deque<WaitingLabel> waitingLabels;
    std::set<QString> waitingKeys;
    std::set<uint64_t> layersWaiting;
    QTimer waitingTimer;
    QElapsedTimer sinceWaitingRefresh;
    QElapsedTimer labelTurn;
    bool labelTurnOpen = false;
    // While layers whose labels were painted are handed over again.
    bool handingOverReady = false;
    // While a layer updated in place is handed over.
    bool updatingKept = false;

    // Shortly after the user's input the window answers it first: labels
    // wait to be painted and layers to be handed over again with them, and
    // the map's redraws for changes from elsewhere (a live layer, labels
    // ready) come once the input's own frame is shown. What the input
    // itself asks of the map (a selection's outlines) is drawn with it.
    InputGrace input;
    QTimer owedRepaintTimer;
};

// The engine parts of a geometry: one point group, one line set, or one
// polygon per polygon; altitudes dropped.
std::vector<vesk::map::engine::FeaturePart> geometryParts(const vesk::gis::Geometry &geometry);

} // namespace vesk::map::document
