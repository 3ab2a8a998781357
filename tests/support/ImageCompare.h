#pragma once

// How many pixels two pictures differ in; pictures of different sizes
// differ in every pixel and one more.

#include <QImage>

namespace vesk::test {

inline int differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return a.width() * a.height() + 1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return count;
}

} // namespace vesk::test
