#pragma once

#include "map/engine/facade/MapFacade.h"

#include <QPointF>
#include <QString>

#include <functional>
#include <optional>

namespace vesk::app::globe {

// A map tool installed on the globe with GlobeView::setInteraction. The view
// feeds it ground clicks, hovers, box drags and keys, asks it for its hint
// and its undo/finish states, and removes it once it reports done (calling
// cancel on the way out). Held by std::shared_ptr.
class MapInteraction {
public:
    virtual ~MapInteraction() = default;

    // The instruction shown while the tool is installed.
    virtual QString hint() const = 0;
    // A click on the ground (never on the sky).
    virtual void click(const vesk::map::engine::GeoPoint &point, const QPointF &screenPos, Qt::KeyboardModifiers modifiers) = 0;
    // The pointer moved; empty over the sky.
    virtual void hover(const std::optional<vesk::map::engine::GeoPoint> &point) { (void)point; }
    virtual bool canUndo() const { return false; }
    virtual void undo() {}
    virtual bool canFinish() const { return false; }
    virtual bool readyToFinish() const { return false; }
    virtual void finish() {}
    virtual void cancel() {}
    // True: a left drag draws a box instead of moving the map.
    virtual bool wantsBoxDrag() const { return false; }
    // The box in widget pixels while dragging (final false) and at the end.
    virtual void boxDragged(const QPointF &from, const QPointF &to, bool final, Qt::KeyboardModifiers modifiers)
    {
        (void)from, (void)to, (void) final, (void)modifiers;
    }
    // The tool has finished and is to be put away.
    virtual bool isDone() const { return false; }

    // Set by the installing view and cleared when it removes the tool; the tool
    // calls notifyChanged when its state changes outside an input of the view.
    void setChangeCallback(std::function<void()> callback) { m_changed = std::move(callback); }

protected:
    void notifyChanged()
    {
        if (m_changed)
            m_changed();
    }

private:
    std::function<void()> m_changed;
};

} // namespace vesk::app::globe
