#pragma once

// A field value with its type spelled out, so a test tells 9 from "9" and
// 9.0.

#include "gis/Value.h"

#include <cstdint>
#include <string>

namespace vesk::test::workbench {

// "null", "bool:true", "int:9", "double:2.5" or "text:…".
inline std::string typedText(const vesk::gis::Value &v)
{
    switch (v.index()) {
    case 0: return "null";
    case 1: return std::get<bool>(v) ? "bool:true" : "bool:false";
    case 2: return "int:" + std::to_string(std::get<int64_t>(v));
    case 3: return "double:" + vesk::gis::valueToText(v);
    default: return "text:" + std::get<vesk::gis::Text>(v).str();
    }
}

} // namespace vesk::test::workbench
