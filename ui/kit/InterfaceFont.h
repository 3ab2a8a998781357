#pragma once

#include <QFont>

// The one interface font of the program, at a size in pixels and a weight on
// the 100 to 900 scale.
QFont uiFont(int pixelSize, int weight);
