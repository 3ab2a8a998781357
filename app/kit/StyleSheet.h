#pragma once

#include <QString>

namespace vesk::app {

enum class Look { Day, NightDim, NightRed };

// The application style sheet: the template with its colour tokens
// ("@panel", "@text", "@accent", "@line", "@radius", …) filled in for a look.
QString styleSheetTemplate(Look look = Look::Day);

} // namespace vesk::app
