#pragma once

// The consent question as a modal message box.

#include "plugins/manager/PluginManager.h"

#include <functional>

class QWidget;

namespace vesk::plugins::manager::ui {

// A prompt for PluginManagerServices: a message box titled "Allow plugin?"
// with the rich text, "Allow" (the default) and "Not now". `parent` gives
// the window to centre on (may be empty or give null).
vesk::plugins::manager::PluginConsentPrompt consentDialogPrompt(std::function<QWidget *()> parent);

} // namespace vesk::plugins::manager::ui
