#pragma once

#include <QString>
#include <QtGlobal>

#include "base/Clock.h"

class QMessageLogContext;

namespace vesk::app::shell {

// Path of the log file "veskgis.log" in the application's local data folder;
// creates the folder with its missing parents on every call.
QString logFilePath();

// Deletes an oversized log (over 2 MiB), installs the message handler and
// registers the final flush. Called once, after the application's names are
// set. The clock stamps the lines (wall time) and times the repeat window
// (monotonic); it must outlive the handler.
void installLogFile(const vesk::base::Clock &clock = vesk::base::systemClock());

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);
const char *logTypeName(int type);
void writeLogLine(QtMsgType type, const QString &text);
// True when the line was written, false when it was counted as a repeat.
bool logDeduplicate(QtMsgType type, const QString &text);
// Final flush of a pending repeat count and the previous handler back in place.
void restoreMessageHandler();

namespace logging {
// The hooks the handler feeds every message to (graphics-fault detection and
// the error reporter). They must be safe on any thread.
void setMessageHooks(void (*faultFeed)(const QString &), void (*reportHook)(QtMsgType, const QString &));
// Forgets the repeat state (tests only).
void resetRepeatState();
} // namespace logging

} // namespace vesk::app::shell
