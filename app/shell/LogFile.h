#pragma once

#include <QString>

namespace vesk::app {

// Path of the log file "veskgis.log" in the application's local data folder.
QString logFilePath();

} // namespace vesk::app
