#pragma once

#include <QFont>

namespace vesk::ui::kit {

// The monospace font of read-outs: "Cascadia Mono", "Consolas", "JetBrains
// Mono", "SF Mono", "DejaVu Sans Mono" in this order of preference, at a size
// in pixels and a weight on the 100 to 900 scale.
QFont monoFont(int pixelSize, int weight);

} // namespace vesk::ui::kit
