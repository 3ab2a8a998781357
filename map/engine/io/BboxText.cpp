/*
 * Joins four numbers with commas in JavaScript's number format: 1, 2.5, 3 and 4 give "1,2.5,3,4".
 */
#include "map/engine/io/BboxText.h"

#include "geo/JsNumber.h"

namespace vesk::map::engine {

std::string formatBbox(double a, double b, double c, double d)
{
    using vesk::geo::jsNumberToString;
    return jsNumberToString(a) + "," + jsNumberToString(b) + "," + jsNumberToString(c) + "," + jsNumberToString(d);
}

} // namespace vesk::map::engine
