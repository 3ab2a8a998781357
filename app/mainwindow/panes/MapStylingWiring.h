#pragma once

// The "Map styling" section of the layers panel: the style tweaks over the
// globe (StyleTweakLayers, parented to the window) and one switch per
// offered tweak, checked as the tweaks' selection stands when the section is
// built. The selection is kept by the tweaks themselves ("styling/tweaks"),
// also in picture mode. Without a readable catalogue there is no section.

#include "app/mainwindow/WindowForward.h"

#include <QString>

#include <functional>
#include <map>

namespace vesk::app::mainwindow {

class MapStylingWiring {
public:
    // The tweaks over `globe`, parented to `owner` (the window, which also
    // parents the switches); their messages go to `log`. The catalogue is
    // read from `cataloguePath`.
    MapStylingWiring(vesk::app::globe::GlobeView *globe, QObject *owner, std::function<void(const QString &)> log,
                     const QString &cataloguePath);
    // The same with the shipped catalogue.
    MapStylingWiring(vesk::app::globe::GlobeView *globe, QObject *owner, std::function<void(const QString &)> log);

    vesk::app::globe::StyleTweakLayers *tweaks() const { return m_tweaks; }
    // The section and its rows, in catalogue order: the label as the
    // catalogue writes it, the group as tooltip. Nothing without a catalogue.
    void addSection(vesk::app::kit::LayersPanel *panel);
    // The switch of a tweak, once the section is built; null otherwise.
    QAction *tweakAction(const QString &id) const;

private:
    QObject *m_owner;
    vesk::app::globe::StyleTweakLayers *m_tweaks;
    std::map<QString, QAction *> m_actions; // by tweak id
};

} // namespace vesk::app::mainwindow
