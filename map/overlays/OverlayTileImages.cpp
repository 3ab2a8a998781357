/*
 * Supplies the world rectangle, the status test and the two pictureless answers that tile loads
 * share.
 */
#include "map/overlays/OverlayTileImages.h"

namespace vesk::map::overlays {

using namespace vesk::map::tiles;

Rectangle mercatorSquare()
{
    return projectRectangleSimple(WebMercatorProjection(), WebMercatorProjection::MAXIMUM_GLOBE_RECTANGLE);
}

LoadedRasterOverlayImage transparentTile(const Rectangle &rectangle, bool moreDetailAvailable)
{
    LoadedRasterOverlayImage loaded;
    ImageAsset image;
    image.width = 1;
    image.height = 1;
    // Four zero bytes make the single pixel, its alpha included.
    image.pixelData.assign(4, std::byte{0});
    loaded.image = std::move(image);
    loaded.rectangle = rectangle;
    loaded.moreDetailAvailable = moreDetailAvailable;
    return loaded;
}

bool acceptedStatus(uint16_t status) { return status == 0 || (status >= 200 && status < 300); }

// The image stays unset, which is how callers tell a failed load from transparentTile's valid but
// invisible picture.
LoadedRasterOverlayImage emptyResult(const Rectangle &rectangle)
{
    LoadedRasterOverlayImage loaded;
    loaded.rectangle = rectangle;
    return loaded;
}

} // namespace vesk::map::overlays
