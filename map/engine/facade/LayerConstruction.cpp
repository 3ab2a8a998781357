/*
 * Turns a layer's kind, source and options into what the map draws: an elevation source, a raster
 * overlay or a tileset. makeLayer passes the layer to makeLayerContent, which picks one maker by
 * kind. The makers check the options and the source before they build, and put the reason for a
 * refusal in `error`, which makeLayer returns as a failed status. Most overlays come from the
 * factory table of the services, whose entries may be empty and are tested with hasMaker first;
 * tilesets come from hooks in LayerMaking.
 */
#include "map/engine/archives/TileArchive.h"
#include "map/engine/facade/ImageryFactories.h"
#include "map/engine/facade/LayerRegistry.h"
#include "map/engine/io/TileUrls.h"
#include "map/terrain/TerrainBands.h"
#include "style/VectorStyle.h"

#include "map/tiles/raster/UrlTemplateRasterOverlay.h"

#include <algorithm>
#include <stdexcept>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

namespace vesk::map::engine {
namespace {

using vesk::map::engine::LayerKind;

// One placeholder is enough: {z} marks a tile template and {bbox-epsg-3857} one that is asked by
// bounds. Whether {x} and {y} are present is not checked.
bool isTemplate(const std::string &source)
{
    return source.find("{z}") != std::string::npos || source.find("{bbox-epsg-3857}") != std::string::npos;
}

bool isArchivePath(const std::string &source) { return isTileArchivePath(urlPathLower(source)); }

// The archive a layer whose source names one reads: the one handed in with
// its options, else the file at the source, opened now. Empty with the
// reason in `error`.
std::shared_ptr<TileArchive> layerArchive(const Layer &layer, std::string &error)
{
    // An archive handed in wins even when the source names another file, and the source is then
    // not opened at all.
    if (layer.options.archive)
        return layer.options.archive;
    auto opened = openTileArchive(layer.source);
    if (opened.failed()) {
        error = opened.error();
        return nullptr;
    }
    return std::move(*opened.takeValue());
}

// maxZoom when given and within 0 .. 30.
std::optional<int32_t> usableMaxZoom(const vesk::map::engine::LayerOptions &options)
{
    // The cast folds both bounds into one comparison: -1 becomes 4294967295 and fails the test
    // just as 31 does. An unusable zoom is reported as absent, so callers refuse it with the same
    // message as a missing one.
    if (!options.maxZoom || uint32_t(*options.maxZoom) > 30u)
        return std::nullopt;
    return *options.maxZoom;
}

// An absent or negative minimum gives 0. It is not compared with the maximum here.
int32_t minimumZoom(const vesk::map::engine::LayerOptions &options) { return std::max(0, options.minZoom.value_or(0)); }

bool isImageArchive(const TileArchive &archive) { return archive.info.holdsImages(); }

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// The layer's archive when it holds images; otherwise null, with the reason
// in `error` (for vector tiles the quoted source and then `vectorTiles`).
std::shared_ptr<TileArchive> imageArchiveOf(const Layer &layer, std::string &error, const char *vectorTiles)
{
    // A null archive passes straight through, with the reason layerArchive left in `error`; only
    // an archive that did open is tested for its content.
    std::shared_ptr<TileArchive> archive = layerArchive(layer, error);
    if (archive && !isImageArchive(*archive)) {
        error = quoted(layer.source) + vectorTiles;
        return nullptr;
    }
    return archive;
}

// Begins with a space because imageArchiveOf appends it directly to the quoted source.
const char *const kDemHoldsImages = " holds vector tiles, and a DEM archive holds images";

const char *const kTemplateNeedsZoom = "a {z}/{x}/{y} template needs the deepest zoom its server has (LayerOptions::maxZoom)";
const char *const kEncodings = "\"terrarium\" or \"mapbox\"";

// Local sources the user names become readable through "file:" URLs.
void allowIfLocal(const std::string &source, const LayerMaking &making)
{
    // Web addresses are not passed on, and the hook may be unset, in which case nothing is done.
    // Makers call this late, after their own checks, so that a refused source is not opened up for
    // reading.
    if (making.allowLocalSource && !isWebUrl(source))
        making.allowLocalSource(source);
}

// Elevation needs a pixel encoding for both kinds of source, since neither the template nor the
// archive is asked for one. A template also needs its deepest zoom, while an archive is handed
// over without zooms from the options.
bool makeElevationLayer(Layer &layer, std::string &error, const LayerMaking &making)
{
    const std::string &source = layer.source;
    const vesk::map::engine::LayerOptions &options = layer.options;
    // Keeps a missing encoding apart from an unknown one. `missing` is the start of the sentence
    // for the first case, and kEncodings finishes it with the accepted names; both cases return
    // empty with `error` set.
    const auto encoding = [&](const char *missing) -> std::optional<ElevationEncoding> {
        if (!options.elevationEncoding) {
            error = std::string(missing) + kEncodings;
            return std::nullopt;
        }
        const std::optional<ElevationEncoding> parsed = parseElevationEncoding(*options.elevationEncoding);
        if (!parsed)
            error = "unknown elevation encoding " + quoted(*options.elevationEncoding) +
                    "; the engine decodes \"terrarium\" and \"mapbox\"";
        return parsed;
    };

    if (isTemplate(source)) {
        const std::optional<int32_t> maxZoom = usableMaxZoom(options);
        if (!maxZoom) {
            error = kTemplateNeedsZoom;
            return false;
        }
        const std::optional<ElevationEncoding> parsed =
            encoding("a raster DEM template needs its pixel encoding (LayerOptions::elevationEncoding), ");
        if (!parsed)
            return false;
        allowIfLocal(source, making);
        layer.elevation = ElevationSource::fromTemplate(source, minimumZoom(options), *maxZoom, *parsed, making.services);
        return layer.elevation != nullptr;
    }
    if (!isArchivePath(source)) {
        error =
            "the engine reads elevation from {z}/{x}/{y} templates and PMTiles archives, and " + quoted(source) + " is neither";
        return false;
    }
    const std::optional<ElevationEncoding> parsed =
        encoding("a PMTiles DEM needs its pixel encoding (LayerOptions::elevationEncoding), ");
    if (!parsed)
        return false;
    // The archive is opened only after the encoding was accepted, so a wrong option is reported
    // without touching the file.
    std::shared_ptr<TileArchive> archive = imageArchiveOf(layer, error, kDemHoldsImages);
    if (!archive)
        return false;
    allowIfLocal(source, making);
    layer.elevation = ElevationSource::fromArchive(std::move(archive), *parsed, making.services);
    return layer.elevation != nullptr;
}

// rfind with position 0 can match only at the very start, so the rest of the text is not searched.
bool startsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

const char *const kNoImagery = "imagery overlays are not registered with this engine";

// Whether the engine was built with the maker a layer needs; without it the
// reason goes to `error`.
bool hasMaker(const auto &maker, std::string &error)
{
    // Takes any std::function, whatever its signature. Calling an empty one would throw
    // std::bad_function_call, so this test has to come before the call.
    if (!maker)
        error = kNoImagery;
    return static_cast<bool>(maker);
}

// Gives the layer the overlay made for it; false when none was made.
bool setOverlay(Layer &layer, ImageryFactories::Overlay overlay)
{
    // A factory reports failure by a null overlay, which is stored all the same and turned into
    // false here.
    layer.overlay = std::move(overlay);
    return layer.overlay != nullptr;
}

// A WMS address without the query items each GetMap request sets itself
// (names in any letter case) and without a fragment; the service's own
// items, such as MapServer's "map", stay in their order.
std::string wmsBaseUrl(const std::string &source)
{
    // For example "ms?map=a&SERVICE=WMS&Layers=x#top" becomes "ms?map=a": the fragment is cut,
    // "service" and "layers" match the list in lower case, and "map" is kept as it was written.
    const std::size_t question = source.find('?');
    // With no query there are no items to drop. When there is no '#' either, find returns npos and
    // substr yields the whole source.
    if (question == std::string::npos)
        return source.substr(0, source.find('#'));
    std::string query = source.substr(question + 1);
    query = query.substr(0, query.find('#'));
    static const char *const requestItems[] = {"request", "service", "version", "layers", "styles", "crs",
                                               "srs",     "bbox",    "width",   "height", "format", "transparent"};
    std::string kept;
    std::size_t start = 0;
    // The comparison includes the size so that the last item, which has no '&' behind it, is still
    // handled. That pass sets start to size + 1 and ends the loop; an empty query takes one pass
    // with an empty item.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string item = query.substr(start, end - start);
        // An item without '=' is its own key, because substr up to npos takes all of it.
        std::string key = item.substr(0, item.find('='));
        // Lowers ASCII letters by hand, so the result does not depend on the locale. Only the key
        // is changed; the item keeps its case when it is kept.
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
        // Empty items come from "&&" or a trailing '&' and would otherwise leave stray separators
        // in the result.
        bool drop = item.empty();
        for (const char *name : requestItems)
            drop = drop || key == name;
        if (!drop)
            kept += (kept.empty() ? "" : "&") + item;
        start = end + 1;
    }
    const std::string base = source.substr(0, question);
    // When nothing is kept the '?' goes too, so the base does not end in an empty query.
    return kept.empty() ? base : base + "?" + kept;
}

// The order of the cases matters. A layer with wmsLayers set is a WMS layer whatever its address
// looks like; the key prefixes come next, then templates, then archives. A template whose path
// also looks like an archive is therefore read as a template.
bool makeImageryLayer(Layer &layer, std::string &error, const LayerMaking &making)
{
    const std::string &source = layer.source;
    const vesk::map::engine::LayerOptions &options = layer.options;
    const ImageryFactories &factories = imageryFactoriesOf(*making.services);
    if (options.wmsLayers) {
        if (!isWebUrl(source)) {
            error = "a WMS layer needs the service's URL";
            return false;
        }
        vesk::map::tiles::WebMapServiceRasterOverlayOptions wms;
        wms.version = "1.3.0";
        wms.layers = *options.wmsLayers;
        wms.format = options.wmsFormat;
        // Unlike a template's zoom, a WMS zoom out of range is clamped rather than refused: 40
        // becomes 30 and -5 becomes 0. Without a maximum the layer stops at 18.
        wms.minimumLevel = uint32_t(std::clamp(options.minZoom.value_or(0), 0, 30));
        wms.maximumLevel = uint32_t(std::clamp(options.maxZoom.value_or(18), 0, 30));
        wms.tileWidth = wms.tileHeight = 256;
        vesk::map::tiles::RasterOverlayOptions overlayOptions;
        overlayOptions.maximumScreenSpaceError = 1.0;
        // Built here and not through the factory table, so a WMS layer works even when the
        // services carry no factories.
        layer.overlay = std::make_shared<vesk::map::tiles::WebMapServiceRasterOverlay>(
            layer.name, wmsBaseUrl(source), std::vector<vesk::map::tiles::THeader>{}, wms, overlayOptions);
        return true;
    }
    if (startsWith(source, "bing:") || startsWith(source, "azure:") || startsWith(source, "ion:")) {
        if (!hasMaker(factories.keyed, error))
            return false;
        // A missing token is passed as an empty string, which leaves the refusal and its wording
        // to the factory. reportError goes along as the callback for errors the overlay reports.
        base::Result<ImageryFactories::Overlay> made =
            factories.keyed(layer.name, source, options.accessToken.value_or(std::string()), making.reportError);
        if (!made.ok()) {
            error = made.error();
            return false;
        }
        return setOverlay(layer, made.valueOrDefault());
    }
    if (isTemplate(source)) {
        const std::optional<int32_t> maxZoom = usableMaxZoom(options);
        if (!maxZoom) {
            error = kTemplateNeedsZoom;
            return false;
        }
        // Tested before allowIfLocal, so a layer that cannot be made does not leave its local
        // source readable.
        if (!hasMaker(factories.urlTemplate, error))
            return false;
        allowIfLocal(source, making);
        return setOverlay(layer, factories.urlTemplate(layer.name, source, minimumZoom(options), *maxZoom, options.tileSize));
    }
    if (isArchivePath(source)) {
        // The archive is opened and checked before the maker is looked for, so a bad file is
        // reported ahead of absent imagery support.
        std::shared_ptr<TileArchive> archive =
            imageArchiveOf(layer, error, " holds vector tiles, which the globe cannot draw as imagery");
        if (!archive)
            return false;
        if (!hasMaker(factories.archive, error))
            return false;
        return setOverlay(layer, factories.archive(layer.name, std::move(archive)));
    }
    error = "the engine reads imagery from {z}/{x}/{y} templates and PMTiles archives, and " + quoted(source) + " is neither";
    return false;
}

// The address is checked only for being non-empty; its form is left to the factory. Absent layer
// lists become empty strings, and the deepest zoom is 16 unless the options name one, with no
// range check.
bool makeServiceLayer(Layer &layer, std::string &error, const LayerMaking &making)
{
    if (layer.source.empty()) {
        error = "a map service layer needs the service address";
        return false;
    }
    const ImageryFactories &factories = imageryFactoriesOf(*making.services);
    if (!hasMaker(factories.service, error))
        return false;
    const vesk::map::engine::LayerOptions &options = layer.options;
    return setOverlay(layer, factories.service(layer.name, layer.source, options.serviceLayers.value_or(std::string()),
                                               options.serviceDynamicLayers.value_or(std::string()), options.serviceIsWms,
                                               minimumZoom(options), options.maxZoom.value_or(16)));
}

const char *const kTerrariumOnly = "the slope shading decodes terrarium DEM tiles only (LayerOptions::elevationEncoding)";

// A DEM archive of image tiles with its zooms: the options' when given,
// else the archive's; a negative minimum becomes 0.
std::shared_ptr<TileArchive> openDemArchive(const Layer &layer, std::string &error, int32_t &minZoom, int32_t &maxZoom)
{
    const vesk::map::engine::LayerOptions &options = layer.options;
    std::shared_ptr<TileArchive> archive = imageArchiveOf(layer, error, kDemHoldsImages);
    if (!archive)
        return nullptr;
    // Each end is chosen on its own: an archive with zooms 5 to 12 and an option maxZoom of 10
    // gives 5 to 10. The maximum is not held to 0 .. 30 here.
    minZoom = std::max(0, options.minZoom.value_or(archive->info.minZoom));
    maxZoom = options.maxZoom.value_or(archive->info.maxZoom);
    return archive;
}

// How a layer computed from a DEM is made: from an archive, or from a
// template and the deepest zoom its server has. An empty maker stands for
// imagery the engine does not have.
struct DemLayerMakers {
    using Overlay = ImageryFactories::Overlay;
    // Both functions are called, if at all, before makeDemLayer returns, so they may hold
    // references to the locals of the maker that filled them in.
    std::function<Overlay(std::shared_ptr<TileArchive> archive, int32_t minZoom, int32_t maxZoom)> fromArchive;
    std::function<Overlay(int32_t minZoom, int32_t maxZoom)> fromTemplate;
    // Only terrarium tiles are read: an archive that says nothing is taken
    // as terrarium, a template must say so.
    bool terrariumOnly = false;
    // What the layer is, for the sentence when neither source fits.
    const char *what = "";
};

// Shared by the slope and shading makers, which differ only in the makers they pass. An archive is
// tried first and can supply its own zooms; a template gets past its branch only with a usable
// maxZoom, and without one it ends at the last error, which asks for that zoom.
bool makeDemLayer(Layer &layer, std::string &error, const LayerMaking &making, const DemLayerMakers &makers)
{
    const std::string &source = layer.source;
    const vesk::map::engine::LayerOptions &options = layer.options;
    if (isArchivePath(source)) {
        // value_or makes an absent encoding pass as terrarium; only a different name is refused.
        if (makers.terrariumOnly && options.elevationEncoding.value_or("terrarium") != "terrarium") {
            error = kTerrariumOnly;
            return false;
        }
        int32_t minZoom = 0, maxZoom = 0;
        std::shared_ptr<TileArchive> archive = openDemArchive(layer, error, minZoom, maxZoom);
        if (!archive)
            return false;
        if (!hasMaker(makers.fromArchive, error))
            return false;
        return setOverlay(layer, makers.fromArchive(std::move(archive), minZoom, maxZoom));
    }
    const std::optional<int32_t> maxZoom = usableMaxZoom(options);
    if (isTemplate(source) && maxZoom) {
        // Compares the optionals themselves, so an absent encoding is unequal to "terrarium" and
        // is refused as well.
        if (makers.terrariumOnly && options.elevationEncoding != std::optional<std::string>("terrarium")) {
            error = kTerrariumOnly;
            return false;
        }
        if (!hasMaker(makers.fromTemplate, error))
            return false;
        allowIfLocal(source, making);
        return setOverlay(layer, makers.fromTemplate(minimumZoom(options), *maxZoom));
    }
    error = std::string(makers.what) +
            " from a terrarium DEM template, and needs the deepest zoom its server has (LayerOptions::maxZoom)";
    return false;
}

// Slope angle and slope aspect use the same factories and differ only in the `aspect` flag taken
// from the layer's kind.
bool makeSlopeLayer(Layer &layer, std::string &error, const LayerMaking &making)
{
    const vesk::map::engine::LayerOptions &options = layer.options;
    const bool aspect = layer.kind == LayerKind::SlopeAspect;
    const ImageryFactories &factories = imageryFactoriesOf(*making.services);
    DemLayerMakers makers;
    makers.terrariumOnly = true;
    makers.what = "a slope layer is shaded";
    // The lambda is set only when the factory exists. A lambda around an empty factory would
    // itself count as a maker, pass hasMaker and throw when called.
    if (factories.slope)
        makers.fromArchive = [&](std::shared_ptr<TileArchive> archive, int32_t minZoom, int32_t maxZoom) {
            return factories.slope(layer.name, std::move(archive), minZoom, maxZoom, aspect, options.colourBlind);
        };
    if (factories.slopeTemplate)
        makers.fromTemplate = [&](int32_t minZoom, int32_t maxZoom) {
            // makeDemLayer hands a template maker only the zooms, so the template is read from the
            // layer itself.
            return factories.slopeTemplate(layer.name, layer.source, minZoom, maxZoom, aspect, options.colourBlind);
        };
    return makeDemLayer(layer, error, making, makers);
}

// Fills in the SlopeOptions for one of two modes, then leaves the choice between archive and
// template to makeDemLayer. terrariumOnly stays false, so the layer's elevation encoding is not
// looked at on this path.
bool makeShadeLayer(Layer &layer, std::string &error, const LayerMaking &making)
{
    const vesk::map::engine::LayerOptions &options = layer.options;
    SlopeOptions settings;
    if (layer.kind == LayerKind::TerrainShading) {
        settings.mode = 1;
        const double time = options.sunTime.value_or(0.0);
        // Converting a double that does not fit int64_t is undefined, so the time is bounded
        // first: 8.64e15 ms is 100 million days either side of 1970. NaN and the infinities become
        // 0, the same as no time at all.
        settings.timeMs = std::isfinite(time) ? int64_t(std::clamp(time, -8.64e15, 8.64e15)) : 0;
    } else {
        settings.mode = 2;
        const std::optional<vesk::map::terrain::TerrainBands> bands =
            vesk::map::terrain::parseEncodedBands(options.terrainBands.value_or(std::string()));
        if (!bands) {
            error = "terrain coloring needs at least one band (LayerOptions::terrainBands)";
            return false;
        }
        settings.bands = *bands;
    }
    const ImageryFactories &factories = imageryFactoriesOf(*making.services);
    DemLayerMakers makers;
    makers.what = "a terrain shading is computed";
    if (factories.shade) {
        // One factory serves both sources. It gets an archive with an empty source here, and the
        // template with a null archive below, so exactly one of the two is filled in.
        makers.fromArchive = [&](std::shared_ptr<TileArchive> archive, int32_t minZoom, int32_t maxZoom) {
            return factories.shade(layer.name, std::string(), std::move(archive), minZoom, maxZoom, settings);
        };
        makers.fromTemplate = [&](int32_t minZoom, int32_t maxZoom) {
            return factories.shade(layer.name, layer.source, nullptr, minZoom, maxZoom, settings);
        };
    }
    return makeDemLayer(layer, error, making, makers);
}

// The style is read first, because it can supply both the tile template and the zooms. The source
// then decides between an archive, the style's own tiles and a template, and the factory gets
// whichever was found.
bool makeVectorLayer(Layer &layer, std::string &error, const LayerMaking &making)
{
    const std::string &source = layer.source;
    const vesk::map::engine::LayerOptions &options = layer.options;
    vesk::base::Result<vesk::style::VectorStyle> read;
    // Style text wins over a style file, and an empty string counts as not given for either.
    if (options.styleJson && !options.styleJson->empty())
        read = vesk::style::parseVectorStyle(*options.styleJson);
    else if (options.stylePath && !options.stylePath->empty())
        read = vesk::style::readVectorStyleFile(*options.stylePath);
    else {
        error = "a vector basemap is painted with a style (LayerOptions::stylePath)";
        return false;
    }
    if (read.failed()) {
        error = read.error();
        return false;
    }
    std::optional<vesk::style::VectorStyle> style = read.takeValue();
    if (!style)
        return false;

    std::string urlTemplate;
    std::shared_ptr<TileArchive> archive;
    // Zooms are settled in three steps, each replacing the one before: the style's, the archive's,
    // then the options'. With a style of 0 to 14, an archive of 2 to 12 and an option maxZoom of
    // 10, the layer gets 2 to 10.
    int32_t minZoom = style->minZoom, maxZoom = style->maxZoom;
    if (isArchivePath(source)) {
        // Uses layerArchive and not imageArchiveOf, because the test on the content is the
        // opposite one here: images are refused.
        archive = layerArchive(layer, error);
        if (!archive)
            return false;
        if (isImageArchive(*archive)) {
            error = quoted(source) + " holds images, and a vector basemap is drawn from vector tiles";
            return false;
        }
        minZoom = archive->info.minZoom;
        maxZoom = archive->info.maxZoom;
    } else if (source.empty()) {
        // Only the first of the style's templates is used. A style with no tiles but with a url is
        // accepted too, and the factory then receives an empty template and has to work from the
        // style.
        if (!style->tiles.empty())
            urlTemplate = style->tiles.front();
        else if (style->url.empty()) {
            error = "the style names no tiles, so the layer needs a {z}/{x}/{y} template";
            return false;
        }
    } else if (isTemplate(source)) {
        urlTemplate = source;
    } else {
        error = "a vector basemap reads a {z}/{x}/{y} template or a PMTiles archive, and " + quoted(source) + " is neither";
        return false;
    }
    minZoom = options.minZoom.value_or(minZoom);
    maxZoom = options.maxZoom.value_or(maxZoom);
    const ImageryFactories &factories = imageryFactoriesOf(*making.services);
    if (!hasMaker(factories.vector, error))
        return false;
    // The readable source is the one the tiles come from, which may be a template named by the
    // style and not by the layer. With only a style url there is nothing to allow.
    if (archive)
        allowIfLocal(source, making);
    else if (!urlTemplate.empty())
        allowIfLocal(urlTemplate, making);
    // The style is moved into a shared constant object, so `style` must not be read after this
    // call.
    return setOverlay(layer, factories.vector(layer.name, std::make_shared<const vesk::style::VectorStyle>(std::move(*style)),
                                              urlTemplate, std::move(archive), minZoom, maxZoom, making.pixelScale));
}

// --- buildings and trees (kinds 7 and 8) ---

bool pathEndsWith(const std::string &path, std::initializer_list<const char *> suffixes)
{
    for (const char *suffix : suffixes) {
        const std::string_view s(suffix);
        // The size test must come first: for a path shorter than the suffix the subtraction would
        // wrap round to a huge position and compare would throw. The match is case-sensitive, so
        // callers pass a lowered path.
        if (path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0)
            return true;
    }
    return false;
}

// Takes a single zoom, the deepest, since the tiles of that level are expected to hold all the
// objects; the minimum zoom is not used. Trees are read from vector tiles only, whereas buildings
// may also come from GeoJSON.
bool makeSceneLayer(Layer &layer, std::string &error, const LayerMaking &making)
{
    const bool trees = layer.kind == LayerKind::Trees;
    const std::optional<int32_t> maxZoom = usableMaxZoom(layer.options);
    if (!isTemplate(layer.source) || !maxZoom) {
        error = trees ? "trees stand in the woods of a {z}/{x}/{y} vector tile template, and need the zoom that has them all "
                        "(LayerOptions::maxZoom)"
                      : "buildings come from a {z}/{x}/{y} vector tile template, and need the zoom that has them "
                        "(LayerOptions::maxZoom)";
        return false;
    }
    // The ending is looked for in the path urlPathLower gives, so ".PBF" is accepted like ".pbf".
    const std::string path = urlPathLower(layer.source);
    if (trees ? !pathEndsWith(path, {".pbf", ".mvt"}) : !pathEndsWith(path, {".json", ".geojson", ".pbf", ".mvt"})) {
        error = trees ? "trees are planted from Mapbox Vector Tiles (.pbf)"
                      : "a building source is Mapbox Vector Tiles (.pbf) or GeoJSON tiles (.json)";
        return false;
    }
    if (!making.makeSceneTileset) {
        // The map sets this hook when it is made; reaching here is a
        // programming error, not something the user can mend.
        error = std::string("internal error: the map was made without its ") + (trees ? "tree" : "building") +
                " layer maker (LayerMaking::makeSceneTileset is not set)";
        return false;
    }
    allowIfLocal(layer.source, making);
    layer.trees = trees;
    layer.tileset = making.makeSceneTileset(trees, layer.source, *maxZoom);
    return layer.tileset != nullptr;
}

// --- end of buildings and trees ---

// --- 3D Tiles (kind 11) ---

bool makeTiles3dLayer(Layer &layer, std::string &error, const LayerMaking &making)
{
    const std::string &source = layer.source;
    if (source.empty()) {
        error = "a 3D Tiles layer needs the URL or path of its tileset.json, or ion:<asset id>";
        return false;
    }
    const std::string token = layer.options.accessToken.value_or(std::string());
    if (!making.makeTiles3dTileset) {
        // As above: the map sets this hook when it is made.
        error = "internal error: the map was made without its 3D Tiles layer maker (LayerMaking::makeTiles3dTileset "
                "is not set)";
        return false;
    }
    if (startsWith(source, "ion:")) {
        int64_t asset = 0;
        // Skips the four characters of "ion:".
        const char *begin = source.data() + 4;
        const char *end = source.data() + source.size();
        const auto parsed = std::from_chars(begin, end, asset);
        // "ion:" alone and "ion:x" give an error with no digits read, a number too large for
        // int64_t gives an out-of-range error, and "ion:0" or "ion:-5" parse but fall below 1.
        if (parsed.ec != std::errc() || parsed.ptr == begin || asset < 1) {
            error = quoted(source) + " does not name a Cesium ion asset";
            return false;
        }
        if (token.empty()) {
            error = "a Cesium ion asset needs an access token (LayerOptions::accessToken)";
            return false;
        }
        layer.tileset = making.makeTiles3dTileset(std::string(), asset, token);
        return layer.tileset != nullptr;
    }
    if (!isWebUrl(source)) {
        std::error_code ec;
        const std::filesystem::path path = isFileUrl(source) ? localPathFromFileUrl(source) : std::filesystem::path(source);
        // The error_code form of exists reports trouble by returning false instead of throwing, so
        // an unreadable path ends in the same message as a missing one.
        if (path.empty() || !std::filesystem::exists(path, ec)) {
            error = quoted(source) + " could not be opened";
            return false;
        }
        allowIfLocal(source, making);
    }
    // The token is passed even when it is empty; only ion assets require one.
    layer.tileset = making.makeTiles3dTileset(source, 0, token);
    return layer.tileset != nullptr;
}

// --- end of 3D Tiles ---

bool makeLayerContent(Layer &layer, std::string &error, const LayerMaking &making)
{
    // An enum can hold a number that none of its names has, for instance after a cast from stored
    // data, so the range is checked before the kinds are compared.
    const int32_t kind = int32_t(layer.kind);
    if (kind < 0 || kind > 11) {
        error = "unknown layer kind";
        return false;
    }
    if (layer.kind == LayerKind::Elevation)
        return makeElevationLayer(layer, error, making);
    if (layer.kind == LayerKind::Imagery)
        return makeImageryLayer(layer, error, making);
    if (layer.kind == LayerKind::MapService)
        return makeServiceLayer(layer, error, making);
    if (layer.kind == LayerKind::SlopeAngle || layer.kind == LayerKind::SlopeAspect)
        return makeSlopeLayer(layer, error, making);
    if (layer.kind == LayerKind::TerrainShading || layer.kind == LayerKind::TerrainColouring)
        return makeShadeLayer(layer, error, making);
    if (layer.kind == LayerKind::VectorBasemap)
        return makeVectorLayer(layer, error, making);
    // Refused here because such a layer is not built from a source and options.
    if (layer.kind == LayerKind::Feature) {
        error = "feature layers are added with addFeatureLayer";
        return false;
    }
    if (layer.kind == LayerKind::Buildings || layer.kind == LayerKind::Trees)
        return makeSceneLayer(layer, error, making);
    if (layer.kind == LayerKind::Tiles3D)
        return makeTiles3dLayer(layer, error, making);
    error = "unknown layer kind";
    return false;
}

} // namespace

// Missing services are a caller's mistake and throw, since the makers dereference the pointer
// without a test; everything else that goes wrong comes back as a failed status. A failed call may
// already have changed the layer: makeSceneLayer, for one, sets `trees` before it knows whether a
// tileset was made.
base::Status makeLayer(Layer &layer, const LayerMaking &making)
{
    if (!making.services)
        throw std::invalid_argument("a map layer needs the engine's services");
    std::string error;
    if (!makeLayerContent(layer, error, making))
        return base::Status::failure(std::move(error));
    return {};
}

} // namespace vesk::map::engine
