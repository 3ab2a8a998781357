// GlobeView's parts: the records of hooks it hands its sources, terrain
// tints, viewshed, profile and measure modes, and its members that call into
// them.
#include "app/globe/GlobeView.h"
#include "app/globe/GlobeMeasure.h"
#include "app/globe/GlobeProfile.h"
#include "app/globe/GlobeSources.h"
#include "app/globe/GlobeTints.h"
#include "app/globe/GlobeViewshed.h"
#include "app/globe/TopCards.h"

namespace vesk::app::globe {

// The sources reach the view through these hooks alone. The lambdas look up the view's members
// when called, so they may use parts that are made later.
void GlobeView::createSources()
{
    GlobeSourceHooks sourceHooks;
    sourceHooks.engine = engine();
    // Must not be null: the GlobeSources constructor dereferences it. It points at the view's own
    // member.
    sourceHooks.services = &m_services;
    sourceHooks.dialogParent = this;
    sourceHooks.redraw = [this] { update(); };
    sourceHooks.shown = [this] { return isVisible(); };
    sourceHooks.message = [this](const QString &line) { emit message(line); };
    // Passed on as the view's signal, which also makes the credit line refresh itself.
    sourceHooks.basemapChanged = [this](const QString &id) { emit basemapChanged(id); };
    sourceHooks.networkUnreachable = [this] { emit networkUnreachable(); };
    // Ends in m_tints, which createParts makes. A terrain archive may therefore be opened or
    // removed only after createParts has run.
    sourceHooks.terrainArchivesChanged = [this] { rebuildTerrainLayers(); };
    m_sources = std::make_unique<GlobeSources>(std::move(sourceHooks));
}

// The order matters: m_sources, m_jobPool and the top cards must exist already, and the profile
// part is made before the measure part that points to it.
void GlobeView::createParts()
{
    GlobeTintHooks tintHooks;
    tintHooks.engine = engine();
    tintHooks.redraw = [this] { update(); };
    // This and the archive hook both go by the terrain archive opened last, so the path and the
    // open archive they give belong together.
    tintHooks.source = [this] { return tintSource(); };
    tintHooks.archive = [this] { return m_sources->tintArchive(); };
    // Asked for at each use rather than stored, so the tints see the view's current m_legend.
    tintHooks.legend = [this] { return m_legend; };
    tintHooks.placeControls = [this] { placeBottomControls(); };
    m_tints = std::make_unique<GlobeTints>(std::move(tintHooks));

    // The hooks that the viewshed and measure parts have in common, filled once and copied into
    // both.
    GlobeToolHooks toolHooks;
    toolHooks.engine = engine();
    toolHooks.redraw = [this] { update(); };
    toolHooks.message = [this](const QString &line) { emit message(line); };
    // Unless an interaction tool is on, updateToolPill asks m_measure whether it is measuring.
    // That part is made last, so this hook must not be called while the others are being built.
    toolHooks.toolStateChanged = [this] { updateToolPill(); };

    GlobeViewshedHooks viewshedHooks;
    // Assigns just the base part of the record; the viewshed's own hooks are filled in below. It
    // is a copy, since toolHooks is needed again for the measure part.
    static_cast<GlobeToolHooks &>(viewshedHooks) = toolHooks;
    // True once the terrain layer has a handle, which says nothing about whether heights for a
    // given place have loaded. Opening a terrain archive makes this layer too.
    viewshedHooks.terrainReady = [this] { return terrainLayer() != 0; };
    // Clears the flag behind the pill's viewshed prompt but does not refresh the pill; that takes
    // a toolStateChanged.
    viewshedHooks.endPlacement = [this] {
        m_viewshedPlacing = false;
        setCursor(Qt::CrossCursor);
    };
    viewshedHooks.summary = [this](const QString &text) { emit viewshedSummary(text); };
    m_viewshed = std::make_unique<GlobeViewshed>(std::move(viewshedHooks));

    GlobeProfileHooks profileHooks;
    profileHooks.engine = engine();
    // The pointer is copied now, not looked up later, so createOnMapWidgets must already have made
    // the pool.
    profileHooks.pool = m_jobPool;
    profileHooks.terrainReady = [this] { return terrainLayer() != 0; };
    profileHooks.started = [this](const QString &name) { emit profileStarted(name); };
    profileHooks.ready = [this](const QString &name, const globe::ProfileSummary &summary) { emit profileReady(name, summary); };
    profileHooks.failed = [this](const QString &name, const QString &reason) { emit profileFailed(name, reason); };
    m_profile = std::make_unique<GlobeProfile>(std::move(profileHooks));

    GlobeMeasureHooks measureHooks;
    static_cast<GlobeToolHooks &>(measureHooks) = toolHooks;
    // A plain pointer: m_profile keeps ownership. Replacing m_profile alone would leave the
    // measure part with a dangling pointer.
    measureHooks.profile = m_profile.get();
    // Read at each call, so setMetric needs only to set the flag and ask for a refresh.
    measureHooks.metric = [this] { return m_metric; };
    measureHooks.profileCleared = [this] { emit profileCleared(); };
    // Ends both kinds of placement, while endViewshedPlacement leaves point info placement as it
    // is.
    measureHooks.endPlacements = [this] {
        m_viewshedPlacing = false;
        m_pointInfoPlacing = false;
    };
    measureHooks.endViewshedPlacement = [this] { m_viewshedPlacing = false; };
    // Leaves the cursor alone during viewshed placement, so clear that flag first if the cross is
    // wanted.
    measureHooks.restoreCursor = [this] {
        if (!m_viewshedPlacing)
            setCursor(Qt::CrossCursor);
    };
    // Takes keyboard focus now, and the click policy lets a click on the map win it back after
    // another widget has had it.
    measureHooks.takeInput = [this] {
        setCursor(Qt::CrossCursor);
        setFocusPolicy(Qt::ClickFocus);
        setFocus(Qt::OtherFocusReason);
    };
    measureHooks.readout = [this](const QString &text) { m_readoutCard->setText(text); };
    // Live text can change the pill's size, so the cards are placed again to keep the pill centred
    // and the read-out clear of it.
    measureHooks.liveText = [this](const QString &text) {
        m_toolPill->setLiveText(text);
        placeTopCards();
    };
    m_measure = std::make_unique<GlobeMeasure>(std::move(measureHooks));
}

// The sources.
QString GlobeView::basemapId() const { return m_sources->basemapId(); }
// True when id is the basemap in use at the end, even if it was in use before and nothing was
// built.
bool GlobeView::setBasemap(const QString &id) { return m_sources->setBasemap(id); }
void GlobeView::buildBasemap(const QString &id) { m_sources->buildBasemap(id); }
void GlobeView::rebuildBasemap() { m_sources->rebuildBasemap(); }
// With use set, an archive that cannot be made the basemap is forgotten again and gives nullopt;
// without it, the archive is just opened and listed.
std::optional<ArchiveListing> GlobeView::openMapArchive(const QString &path, bool use)
{
    return m_sources->openMapArchive(path, use);
}
// Empty for ids that are not opened map archives. updateAttribution relies on that as its second
// lookup, after the catalogue.
std::optional<ArchiveListing> GlobeView::archiveInfo(const QString &id) const { return m_sources->archiveInfo(id); }
// Zero means that no basemap layer stands, and reportSourceProblems stays quiet then.
quint64 GlobeView::basemapLayer() const { return m_sources->basemapLayer(); }
void GlobeView::setShowBorders(bool on) { m_sources->setShowBorders(on); }
bool GlobeView::showBorders() const { return m_sources->showBorders(); }
std::optional<ArchiveListing> GlobeView::openTerrainArchive(const QString &path) { return m_sources->openTerrainArchive(path); }
QStringList GlobeView::terrainArchivePaths() const { return m_sources->terrainArchivePaths(); }
// Takes a file path rather than an "archive:" id, and covers map archives and terrain archives
// alike.
void GlobeView::removeSource(const QString &path) { m_sources->removeSource(path); }
std::optional<QString> GlobeView::addIonAsset(const QString &source, const QString &token)
{
    return m_sources->addIonAsset(source, token);
}
void GlobeView::ensureTerrainLayer() { m_sources->ensureTerrainLayer(); }
// Zero until ensureTerrainLayer succeeds; the terrainReady hooks test for exactly that.
quint64 GlobeView::terrainLayer() const { return m_sources->terrainLayer(); }
QString GlobeView::tintSource() const { return m_sources->tintSource(); }
void GlobeView::onMapKeyChanged(const QString &provider) { m_sources->onMapKeyChanged(provider); }
// Source errors go through here before they are shown, so that a map key in the text does not
// reach the user.
QString GlobeView::maskedMessage(const std::string &text) const { return m_sources->maskedMessage(text); }
void GlobeView::setBuildingsVisible(bool on) { m_sources->setBuildingsVisible(on); }
void GlobeView::setTreesVisible(bool on) { m_sources->setTreesVisible(on); }
quint64 GlobeView::buildingsLayer() const { return m_sources->buildingsLayer(); }
quint64 GlobeView::treesLayer() const { return m_sources->treesLayer(); }

// The terrain tints.
void GlobeView::setSlopeAngleVisible(bool on) { m_tints->setSlopeLayerVisible(GlobeTints::kSlopeAngle, on); }
// Angle and aspect share one switch in the tints and differ in the kind passed;
// setSlopeLayerVisible below takes the kind directly.
void GlobeView::setSlopeAspectVisible(bool on) { m_tints->setSlopeLayerVisible(GlobeTints::kSlopeAspect, on); }
void GlobeView::setSlopeAngleOpacity(double opacity) { m_tints->setSlopeAngleOpacity(opacity); }
void GlobeView::setSlopeAspectOpacity(double opacity) { m_tints->setSlopeAspectOpacity(opacity); }
void GlobeView::setSunShade(bool on, double timeMs) { m_tints->setSunShade(on, timeMs); }
void GlobeView::setSunShadeOpacity(double opacity) { m_tints->setSunShadeOpacity(opacity); }
void GlobeView::setTerrainBands(bool on, std::string encodedBands) { m_tints->setTerrainBands(on, std::move(encodedBands)); }
void GlobeView::setTerrainBandsOpacity(double opacity) { m_tints->setTerrainBandsOpacity(opacity); }
void GlobeView::setColourBlind(bool on) { m_tints->setColourBlind(on); }
void GlobeView::setLegendBlocks(std::vector<LegendBlock> blocks) { m_tints->setLegendBlocks(std::move(blocks)); }
void GlobeView::setTintLegendFeet(bool feet) { m_tints->setTintLegendFeet(feet); }
void GlobeView::setSlopeLayerVisible(int kind, bool on) { m_tints->setSlopeLayerVisible(kind, on); }
void GlobeView::rebuildTintLayer(int kind) { m_tints->rebuildTintLayer(kind); }
// Also called through the sources' terrainArchivesChanged hook, when the data beneath the tints
// has changed.
void GlobeView::rebuildTerrainLayers() { m_tints->rebuildTerrainLayers(); }
void GlobeView::updateTintLegend() { m_tints->updateTintLegend(); }
void GlobeView::updateSlopeLegend() { m_tints->updateSlopeLegend(); }
QString GlobeView::bandValueText(const vesk::map::terrain::TerrainBands &bands, double value) const
{
    return m_tints->bandValueText(bands, value);
}
quint64 GlobeView::slopeAngleLayer() const { return m_tints->slopeAngleLayer(); }
quint64 GlobeView::slopeAspectLayer() const { return m_tints->slopeAspectLayer(); }
quint64 GlobeView::sunShadeLayer() const { return m_tints->sunShadeLayer(); }
quint64 GlobeView::terrainBandsLayer() const { return m_tints->terrainBandsLayer(); }
bool GlobeView::colourBlind() const { return m_tints->colourBlind(); }

// The viewshed.
void GlobeView::viewshedFrom(double lat, double lon) { m_viewshed->viewshedFrom(lat, lon); }
void GlobeView::setViewshedSettings(const ViewshedSettings &settings) { m_viewshed->setSettings(settings); }
const GlobeView::ViewshedSettings &GlobeView::viewshedSettings() const { return m_viewshed->settings(); }
bool GlobeView::viewshedShown() const { return m_viewshed->shown(); }
void GlobeView::clearViewshed() { m_viewshed->clear(); }
void GlobeView::computeViewshedAt(double lat, double lon) { m_viewshed->computeAt(lat, lon); }

// Profiles.
void GlobeView::startProfile(const std::vector<vesk::map::engine::GeoPoint> &path) { m_profile->start(path); }

// The measure modes.
void GlobeView::startMeasure(vesk::geo::MeasureMode mode) { m_measure->startMeasure(mode); }
void GlobeView::measureFrom(vesk::geo::MeasureMode mode, double lat, double lon) { m_measure->measureFrom(mode, lat, lon); }
void GlobeView::measurePath(vesk::geo::MeasureMode mode, const std::vector<vesk::map::engine::GeoPoint> &path)
{
    m_measure->measurePath(mode, path);
}
// Goes through the measure part with the mode fixed to Profile, rather than straight to
// startProfile.
void GlobeView::profileAlong(const std::vector<vesk::map::engine::GeoPoint> &path)
{
    m_measure->measurePath(vesk::geo::MeasureMode::Profile, path);
}
void GlobeView::measureClick(double x, double y) { m_measure->measureClick(x, y); }
// The pill's Done button ends here when no interaction tool is on; Undo reaches undoMeasure the
// same way.
void GlobeView::finishMeasure() { m_measure->finishMeasure(); }
void GlobeView::undoMeasure() { m_measure->undoMeasure(); }
void GlobeView::dismissMeasure() { m_measure->dismissMeasure(); }
// setMetric calls this after changing the unit.
void GlobeView::refreshMeasure() { m_measure->refreshMeasure(); }
bool GlobeView::measuring() const { return m_measure->measuring(); }
// updateToolPill takes the prompt, the mode and the number of points from here.
const vesk::geo::Measurement &GlobeView::measurement() const { return m_measure->measurement(); }

} // namespace vesk::app::globe
