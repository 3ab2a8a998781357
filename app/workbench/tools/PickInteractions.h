#pragma once

#include "app/globe/MapInteraction.h"
#include "app/workbench/tools/MapTools.h"
#include "gis/document/GisDocumentFwd.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vesk::app::workbench {

// The features under a ground point, layer by layer from the top, nearest
// first within a layer. Only visible vector layers with geometries take
// part; `tolerance` is in screen pixels (point layers widen it to half their
// symbol size plus 3).
std::vector<vesk::app::workbench::panes::Hit> hitTest(const vesk::gis::document::GisDocument *document,
                                                      const ToolSurface &surface, const vesk::map::engine::GeoPoint &ground,
                                                      double tolerance);
// "layer · label" (label: the first non-empty of the fields name, Name,
// NAME, title, label, else "Feature n"); empty for a vanished feature.
QString hitLabel(const vesk::gis::document::GisDocument *document, const vesk::app::workbench::panes::Hit &hit);

// Chooses one of several hits under a click: gets the header and the entry
// labels, returns the chosen entry's position or nothing when closed.
using HitChooser = std::function<std::optional<std::size_t>(const QString &header, const QStringList &labels)>;
// A popup menu at the mouse cursor.
HitChooser popupHitChooser();

// A tool that works on the document's features under a click.
class FeaturePickInteraction : public vesk::app::globe::MapInteraction {
protected:
    FeaturePickInteraction(vesk::gis::document::GisDocument *document, std::shared_ptr<ToolSurface> surface);

    // The features under a click as hitTest finds them (6 px); nothing once
    // the document is gone or off the ground.
    std::optional<std::vector<vesk::app::workbench::panes::Hit>> hitsAt(const vesk::map::engine::GeoPoint &point) const;

    QPointer<vesk::gis::document::GisDocument> m_document;
    std::shared_ptr<ToolSurface> m_surface;
};

// Selects features by click or box; Shift adds, Ctrl toggles (clicks only).
class SelectInteraction : public FeaturePickInteraction {
public:
    SelectInteraction(vesk::gis::document::GisDocument *document, std::shared_ptr<ToolSurface> surface,
                      HitChooser chooser = popupHitChooser());

    QString hint() const override;
    void click(const vesk::map::engine::GeoPoint &point, const QPointF &screenPos, Qt::KeyboardModifiers modifiers) override;
    bool wantsBoxDrag() const override { return true; }
    void boxDragged(const QPointF &from, const QPointF &to, bool final, Qt::KeyboardModifiers modifiers) override;

private:
    HitChooser m_chooser;
};

// Finds the features under a click, selects the nearest alone and hands
// every hit to `onHits`.
class IdentifyInteraction : public FeaturePickInteraction {
public:
    using Hits = std::function<void(const vesk::map::engine::GeoPoint &, std::vector<vesk::app::workbench::panes::Hit>)>;
    IdentifyInteraction(vesk::gis::document::GisDocument *document, std::shared_ptr<ToolSurface> surface, Hits onHits);

    QString hint() const override;
    void click(const vesk::map::engine::GeoPoint &point, const QPointF &screenPos, Qt::KeyboardModifiers modifiers) override;

private:
    Hits m_onHits;
};

// Takes one ground point for a caller and is done.
class PickPointInteraction : public vesk::app::globe::MapInteraction {
public:
    PickPointInteraction(QString hint, std::function<void(const vesk::gis::Coord &)> onPick);

    QString hint() const override { return m_hint; }
    void click(const vesk::map::engine::GeoPoint &point, const QPointF &screenPos, Qt::KeyboardModifiers modifiers) override;
    bool isDone() const override { return m_done; }

private:
    QString m_hint;
    std::function<void(const vesk::gis::Coord &)> m_onPick;
    bool m_done = false;
};

// Takes two ground points with a rubber line between them and is done.
class TwoPointInteraction : public vesk::app::globe::MapInteraction {
public:
    using Done = std::function<void(const vesk::gis::Coord &first, const vesk::gis::Coord &second)>;
    TwoPointInteraction(std::shared_ptr<ToolSurface> surface, QString firstHint, QString secondHint, Done onDone);
    ~TwoPointInteraction() override;

    QString hint() const override { return m_first ? m_secondHint : m_firstHint; }
    void click(const vesk::map::engine::GeoPoint &point, const QPointF &screenPos, Qt::KeyboardModifiers modifiers) override;
    void hover(const std::optional<vesk::map::engine::GeoPoint> &point) override;
    void cancel() override;
    bool isDone() const override { return m_done; }

private:
    std::shared_ptr<ToolSurface> m_surface;
    QString m_firstHint;
    QString m_secondHint;
    Done m_onDone;
    std::optional<vesk::gis::Coord> m_first;
    bool m_done = false;
};

} // namespace vesk::app::workbench
