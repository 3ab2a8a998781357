/*
 * Turns typed text into calls on the hooks, reading coordinate text in full before an operation's
 * hook runs, so a bad coordinate reaches no globe operation. goToText parses for itself because it
 * also logs the format and a swapped order; the other coordinate commands share readPoint, and the
 * two path commands collect its results through readPoints. Failures are reported where they are
 * found, so the callers of these readers just return.
 */
#include "app/mainwindow/owners/GlobeCommands.h"

#include "app/globe/CoordinateTexts.h"
#include "app/globe/GlobeView.h"
#include "geo/CoordinateParser.h"
#include "map/overlays/catalogue/BasemapCatalog.h"

#include <QStringList>

namespace vesk::app::mainwindow {
GlobeCommands::GlobeCommands(GlobeCommandHooks hooks) : m_hooks(std::move(hooks)) {}

bool GlobeCommands::goToText(const QString &text)
{
    const QString trimmed = text.trimmed();
    // An empty text fails silently here, whereas readPoint reports it on the status line.
    if (trimmed.isEmpty())
        return false;
    const auto parsed = geo::parseCoordinate(trimmed.toStdString());
    if (!parsed) {
        m_hooks.setStatus(globe::coordinateErrorText(trimmed));
        return false;
    }
    m_hooks.log(tr("Go to %1  (%2)%3")
                    .arg(globe::latLonText(parsed->lat, parsed->lon), QString::fromLatin1(geo::coordFormatName(parsed->format)),
                         parsed->lonFirst ? tr(" — read as longitude, latitude and swapped") : QString()));
    // Set before the flight, so code that the hook sets off already finds viewChosen() true.
    m_viewChosen = true;
    m_hooks.goTo(parsed->lat, parsed->lon);
    return true;
}

void GlobeCommands::setCameraRangePitch(std::optional<double> range, std::optional<double> pitch)
{
    m_viewChosen = true;
    m_hooks.setRangeAndPitch(range, pitch);
}

void GlobeCommands::setBasemapById(const QString &id)
{
    // A vector style or a catalogue entry is enough; an id found in neither is not offered to the
    // globe, because `!known` ends the test below first.
    const bool known = !globe::vectorStylePath(id).isEmpty() || vesk::map::overlays::findBasemap(id.toStdString()) != nullptr;
    if (!known || !m_hooks.setBasemap(id))
        m_hooks.setStatus(tr("No basemap with id '%1' — ignoring.").arg(id));
}

std::optional<vesk::map::engine::GeoPoint> GlobeCommands::readPoint(const QString &text)
{
    const QString trimmed = text.trimmed();
    const auto parsed = trimmed.isEmpty() ? std::nullopt : geo::parseCoordinate(trimmed.toStdString());
    if (!parsed) {
        m_hooks.setStatus(globe::coordinateErrorText(trimmed));
        return std::nullopt;
    }
    return vesk::map::engine::GeoPoint{parsed->lat, parsed->lon, std::nullopt};
}

// The first unreadable part is reported and ends the reading.
std::optional<std::vector<vesk::map::engine::GeoPoint>> GlobeCommands::readPoints(const QStringList &parts)
{
    // An empty list yields an empty vector, not nullopt, so callers must still check the number of
    // points.
    std::vector<vesk::map::engine::GeoPoint> points;
    for (const QString &part : parts) {
        const auto point = readPoint(part);
        if (!point)
            return std::nullopt;
        points.push_back(*point);
    }
    return points;
}

void GlobeCommands::inspectText(const QString &text)
{
    if (const auto point = readPoint(text))
        m_hooks.inspectPoint(point->lat, point->lon);
}

void GlobeCommands::viewshedFromText(const QString &text)
{
    if (const auto point = readPoint(text))
        m_hooks.viewshedFrom(point->lat, point->lon);
}

void GlobeCommands::measureFromText(const QString &text)
{
    // SkipEmptyParts drops only zero-length parts: a trailing semicolon is ignored, but in "area;
    // ;" the blank part stays and readPoint reports it. Taking the name off leaves just the
    // coordinates for readPoints.
    QStringList parts = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    const QString name = parts.isEmpty() ? QString() : parts.takeFirst().trimmed().toLower();
    geo::MeasureMode mode;
    if (name == QLatin1String("area"))
        mode = geo::MeasureMode::Area;
    else if (name == QLatin1String("bearing"))
        mode = geo::MeasureMode::BearingLine;
    else if (name == QLatin1String("distance"))
        mode = geo::MeasureMode::Distance;
    else {
        m_hooks.setStatus(tr("\"%1\" is not a measure tool: distance, area or bearing, then its points.").arg(name));
        return;
    }
    const auto points = readPoints(parts);
    if (!points)
        return;
    const int needed = geo::measurePointsNeeded(mode);
    if (int(points->size()) < needed) {
        m_hooks.setStatus(tr("A %1 needs %2 or more coordinates, separated by semicolons.").arg(name).arg(needed));
        return;
    }
    m_hooks.measurePath(mode, *points);
}

void GlobeCommands::profileFromText(const QString &text)
{
    // No tool name comes first here, so the first part is already a point.
    const auto points = readPoints(text.split(QLatin1Char(';'), Qt::SkipEmptyParts));
    if (!points)
        return;
    if (points->size() < 2) {
        m_hooks.setStatus(tr("An elevation profile needs a line: two or more coordinates, separated by semicolons."));
        return;
    }
    m_hooks.profileAlong(*points);
}

} // namespace vesk::app::mainwindow
