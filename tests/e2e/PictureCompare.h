#pragma once

#include <QImage>
#include <QRect>

namespace vesk::test {

// True when the two pictures have the same pixels everywhere in `region`
// (which must lie inside both).
inline bool sameRegion(const QImage &a, const QImage &b, const QRect &region)
{
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

} // namespace vesk::test
