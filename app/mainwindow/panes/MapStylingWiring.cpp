/*
 * Creates the style tweaks and a checkable action for each one offered, and joins them to the
 * panel, the globe and the log. Control runs from a panel row through its action to the tweaks,
 * while basemap changes reach them straight from the globe. tweakAction() finds nothing until
 * addSection() has filled the map.
 */
#include "app/mainwindow/panes/MapStylingWiring.h"

#include "app/globe/GlobeView.h"
#include "app/globe/StyleTweakLayers.h"
#include "app/kit/LayersPanel.h"
#include "app/mainwindow/panes/LayerIcons.h"

#include <QAction>

namespace vesk::app::mainwindow {

MapStylingWiring::MapStylingWiring(globe::GlobeView *globe, QObject *owner, std::function<void(const QString &)> log)
    : MapStylingWiring(globe, owner, std::move(log), globe::styleTweaksPath())
{}

MapStylingWiring::MapStylingWiring(globe::GlobeView *globe, QObject *owner, std::function<void(const QString &)> log,
                                   const QString &cataloguePath)
    : m_owner(owner), m_tweaks(new globe::StyleTweakLayers(globe, cataloguePath, owner))
{
    // An empty std::function throws when called, so it is not connected.
    if (log)
        QObject::connect(m_tweaks, &globe::StyleTweakLayers::message, m_tweaks, std::move(log));
    if (globe)
        QObject::connect(globe, &globe::GlobeView::basemapChanged, m_tweaks, &globe::StyleTweakLayers::onBasemapChanged);
}

void MapStylingWiring::addSection(kit::LayersPanel *panel)
{
    if (!m_tweaks->hasCatalogue())
        return;
    panel->addSection(QObject::tr("Map styling"));
    globe::StyleTweakLayers *tweaks = m_tweaks;
    for (const vesk::style::StyleTweak *tweak : m_tweaks->tweaks()) {
        const QString id = QString::fromStdString(tweak->id);
        const QString label = QString::fromStdString(tweak->label);
        auto *action = new QAction(label, m_owner);
        action->setCheckable(true);
        action->setChecked(m_tweaks->isOn(id)); // before the connection: no handler runs
        // The pointer and the id are captured by value, since the handler runs long after this
        // loop has ended.
        QObject::connect(action, &QAction::toggled, m_tweaks, [tweaks, id](bool on) { tweaks->setTweak(id, on); });
        m_actions[id] = action;
        // replace() edits in place, hence the copy. The doubled ampersand is shown as one instead
        // of marking a shortcut key: Rock & Ice becomes Rock && Ice.
        QString shown = label;
        panel->addToggleRow(shown.replace(QLatin1Char('&'), QLatin1String("&&")), action, QString::fromStdString(tweak->group),
                            layerIconName(id));
    }
}

QAction *MapStylingWiring::tweakAction(const QString &id) const
{
    const auto found = m_actions.find(id);
    return found == m_actions.end() ? nullptr : found->second;
}

} // namespace vesk::app::mainwindow
