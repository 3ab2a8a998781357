#pragma once

// The consent question as a modal message box.

#include "plugins/manager/PluginManager.h"

#include <functional>

class QWidget;

namespace vesk::app {

// A prompt for PluginManagerServices: a message box titled "Allow plugin?"
// with the rich text, "Allow" (the default) and "Not now". `parent` gives
// the window to centre on (may be empty or give null).
PluginConsentPrompt consentDialogPrompt(std::function<QWidget*()> parent);

}  // namespace vesk::app
