/*
 * Builds a raster overlay for Bing Maps, Azure Maps or Cesium ion from a source text of the form
 * "word:rest" and a provider key. makeKeyedOverlay prepares the shared overlay options first, then
 * splits the source, and the word chooses the service. Bing and Azure go through one template,
 * since each needs just a root, a key and an optional layer; ion is handled in place because its
 * rest holds an asset number and options. Unusable input comes back as a failure result that
 * quotes the source, while later load errors reach the caller through onError.
 */
#include "map/overlays/OverlayFactories.h"

#include "map/overlays/providers/KeyedServiceRoots.h"
#include "map/tiles/raster/KeyedRasterOverlays.h"

namespace vesk::map::overlays {
namespace {

std::string quotedSource(const std::string &text) { return "\"" + text + "\""; }

// The overlay of a service that takes a root and a key, with `layer` (when
// given) in place of the service's default layer.
template <typename Overlay, typename ServiceOptions>
base::Result<OverlayPtr> keyedServiceOverlay(const std::string &name, KeyedService service, const std::string &key,
                                             std::string ServiceOptions::*layerField, const std::string &layer,
                                             vesk::map::tiles::RasterOverlayOptions options)
{
    // The pointer to member lets one body set imagerySet for Bing and tilesetId for Azure.
    ServiceOptions chosen;
    chosen.serviceRoot = keyedServiceRoot(service);
    chosen.key = key;
    if (!layer.empty())
        chosen.*layerField = layer;
    return base::Result<OverlayPtr>::success(std::make_shared<Overlay>(name, std::move(chosen), std::move(options)));
}

} // namespace

base::Result<OverlayPtr> makeKeyedOverlay(const std::string &name, const std::string &source, const std::string &key,
                                          std::function<void(const std::string &)> onError)
{
    using Made = base::Result<OverlayPtr>;
    vesk::map::tiles::RasterOverlayOptions options;
    options.maximumScreenSpaceError = 1.0;
    // The lambda copies the handler, name and key because it can run after this function has
    // returned, when the reference parameters may be gone.
    if (onError) {
        // Failure texts of the services may carry the request address, and
        // with it the key: it is masked before the text goes anywhere.
        options.loadErrorCallback = [onError, name, key](const vesk::map::tiles::RasterOverlayLoadFailureDetails &details) {
            onError(name + " could not be loaded: " + vesk::map::overlays::maskKeyText(details.message, key));
        };
    }
    // Only the first colon splits: "ion:2?a:b" gives the word "ion" and the rest "2?a:b". Without
    // a colon the word stays empty and matches no service.
    const size_t colon = source.find(':');
    const std::string word = colon == std::string::npos ? std::string() : source.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : source.substr(colon + 1);
    if (key.empty()) {
        return Made::failure(quotedSource(source) + " needs the provider's key");
    }
    if (word == "bing")
        return keyedServiceOverlay<vesk::map::tiles::BingMapsRasterOverlay>(
            name, KeyedService::BingMaps, key, &vesk::map::tiles::BingMapsOverlayOptions::imagerySet, rest, std::move(options));
    if (word == "azure")
        return keyedServiceOverlay<vesk::map::tiles::AzureMapsRasterOverlay>(
            name, KeyedService::AzureMaps, key, &vesk::map::tiles::AzureMapsOverlayOptions::tilesetId, rest, std::move(options));
    if (word == "ion") {
        const size_t question = rest.find('?');
        // With no '?' the position is npos, and substr then takes the whole rest.
        const std::string asset = rest.substr(0, question);
        const std::string assetOptions = question == std::string::npos ? std::string() : rest.substr(question + 1);
        // Gives npos for an empty or all-blank asset, which the loop condition has to test before
        // indexing.
        size_t at = asset.find_first_not_of(' ');
        int64_t number = 0;
        bool digits = false;
        for (; at != std::string::npos && at < asset.size() && asset[at] >= '0' && asset[at] <= '9'; ++at) {
            digits = true;
            // Capping at 2^40 on each step keeps the next multiplication by ten far inside
            // int64_t, however many digits follow.
            number = std::min<int64_t>(number * 10 + (asset[at] - '0'), int64_t(1) << 40);
        }
        // "ion:" has no digits and "ion:0" gives 0, so both fail here.
        if (!digits || number < 1) {
            return Made::failure(quotedSource(source) + " does not name a Cesium ion asset");
        }
        vesk::map::tiles::IonImageryOverlayOptions ion;
        ion.apiRoot = vesk::map::overlays::keyedServiceRoot(vesk::map::overlays::KeyedService::CesiumIon);
        ion.assetId = number;
        ion.accessToken = key;
        ion.assetOptions = assetOptions;
        return Made::success(std::make_shared<vesk::map::tiles::IonRasterOverlay>(name, std::move(ion), std::move(options)));
    }
    return Made::failure(quotedSource(source) + " is not a keyed imagery source");
}

} // namespace vesk::map::overlays
