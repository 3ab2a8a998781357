// The record the workbench's parts share, and the few operations on it that
// several parts use: framing, picking a point, switching the map tools and
// reading network replies.
#include "app/workbench/WorkbenchContext.h"

#include "app/globe/GlobeView.h"
#include "app/workbench/WorkbenchDialogs.h"
#include "app/globe/MapInteraction.h"
#include "ui/kit/Kit.h"

#include <QAction>
#include <QDateTime>
#include <QKeySequence>
#include <QNetworkReply>

#include <algorithm>

namespace vesk::app::workbench {

namespace {

// One click on the ground, handed on; then the tool is done.
class PickPointTool : public globe::MapInteraction {
public:
    PickPointTool(QString hint, std::function<void(const vesk::gis::Coord &)> onPicked)
        : m_hint(std::move(hint)), m_onPicked(std::move(onPicked))
    {}
    QString hint() const override { return m_hint; }
    void click(const vesk::map::engine::GeoPoint &point, const QPointF &, Qt::KeyboardModifiers) override
    {
        if (m_done)
            return;
        m_done = true;
        vesk::gis::Coord at;
        at.lon = point.lon;
        at.lat = point.lat;
        if (m_onPicked)
            m_onPicked(at);
        notifyChanged();
    }
    bool isDone() const override { return m_done; }

private:
    QString m_hint;
    std::function<void(const vesk::gis::Coord &)> m_onPicked;
    bool m_done = false;
};

} // namespace

QAction *makeAction(QObject *parent, const QString &text, const char *iconName, const QString &iconText, const QString &tip,
                    const QString &shortcut)
{
    auto *action = new QAction(text, parent);
    if (!shortcut.isEmpty())
        action->setShortcut(QKeySequence(shortcut, QKeySequence::NativeText));
    vesk::ui::kit::decorateAction(action, iconName, iconText, tip);
    return action;
}

QAction *WorkbenchActions::drawAction(DrawKind kind) const
{
    const auto found = drawActions.find(kind);
    return found == drawActions.end() ? nullptr : found->second;
}

QAction *WorkbenchActions::toolAction(const QString &id) const
{
    const auto found = toolActions.find(id);
    return found == toolActions.end() ? nullptr : found->second;
}

void WorkbenchActions::uncheckTools(QAction *keep) const
{
    for (QAction *other : {identifyAction, selectAction, lineOfSightAction, editVerticesAction, routeAction})
        if (other && other != keep)
            other->setChecked(false);
    for (const auto &[kind, other] : drawActions)
        if (other && other != keep)
            other->setChecked(false);
}

WorkbenchContext::WorkbenchContext(WorkbenchHost hostRecord, QObject *ownerObject, globe::GlobeView *globeView,
                                   QWidget *parentWidget)
    : host(std::move(hostRecord)), owner(ownerObject), globe(globeView), dialogParent(parentWidget),
      questions(host.dialogs ? host.dialogs : std::make_shared<QtWorkbenchDialogs>())
{}

WorkbenchContext::~WorkbenchContext() = default;

const base::Clock &WorkbenchContext::clock() const { return host.clock ? *host.clock : base::systemClock(); }

QDateTime WorkbenchContext::utcNow() const { return QDateTime::fromMSecsSinceEpoch(clock().wallMs(), Qt::UTC); }

void WorkbenchContext::frameBox(double south, double west, double north, double east, bool fly) const
{
    if (!globe)
        return;
    // A point (or a tiny feature) gets a box of about 400 m around it, so
    // the camera comes to street level instead of the ground.
    constexpr double minimumSpan = 0.004;
    if (north - south < minimumSpan) {
        const double middle = (south + north) / 2.0;
        south = std::max(-90.0, middle - minimumSpan / 2.0);
        north = std::min(90.0, middle + minimumSpan / 2.0);
    }
    if (east - west < minimumSpan) {
        const double middle = (west + east) / 2.0;
        west = middle - minimumSpan / 2.0;
        east = middle + minimumSpan / 2.0;
    }
    globe->frameBox(globe::GlobeView::GroundBox{south, west, north, east}, fly);
}

void WorkbenchContext::pickPoint(const QString &hint, std::function<void(const gis::Coord &)> done) const
{
    if (!globe)
        return;
    globe->setInteraction(std::make_shared<PickPointTool>(hint, std::move(done)));
    status(hint);
}

void WorkbenchContext::activateTool(QAction *action, std::shared_ptr<globe::MapInteraction> tool) const
{
    if (!globe)
        return;
    if (action && action->isCheckable() && !action->isChecked()) {
        // The user has just switched the tool off: the globe drops it.
        globe->setInteraction(nullptr);
        return;
    }
    actions.uncheckTools(action);
    globe->setInteraction(std::move(tool));
    if (action && action->isCheckable())
        action->setChecked(true);
}

void WorkbenchContext::handOverReply(QNetworkReply *reply, const QString &text,
                                     std::function<void(QNetworkReply *, const QString &)> finish) const
{
    if (!reply)
        return;
    QObject::connect(reply, &QNetworkReply::finished, owner, [reply, text, finish = std::move(finish)] {
        if (finish)
            finish(reply, text);
    });
    // Going first: the reply loses every connection before it is aborted, so
    // its last finished signal reaches nobody half destroyed.
    QObject::connect(owner, &QObject::destroyed, reply, [reply] {
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    });
}

} // namespace vesk::app::workbench
