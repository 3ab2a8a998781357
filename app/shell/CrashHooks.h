#pragma once

// Crash hooks: a dying process (a fatal signal, std::terminate, a fatal Qt
// message) leaves one small text file "last-crash.txt" behind: the time, the
// version, one line saying what happened and a module-and-offset trace. The
// functions that run while the process dies use only buffers prepared at
// start-up, stack buffers and plain system calls.

#include "app/shell/ReportRecord.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vesk::app::shell {

// Once, after the log file is installed and the application's names and
// version are set: takes the snapshots, then installs the signal handlers
// (on an alternate stack) and the terminate handler.
void installCrashHooks();

// "last-crash.txt" in the application's local data folder (created when missing).
QString crashFilePath();

// For a fatal message, on the emitting thread; returns.
void recordFatalMessage(const QString &text);

[[noreturn]] void terminateHandler();

// Building blocks of the crash-time path.
bool beginCrashRecord(const char *header);
void writeCrashTrace();
void writeCrashFrame(const void *address);
void appendCrashLine(const char *text);
void writeCrashFile(const char *bytes, std::size_t length, bool append);
std::int64_t unixTimeMs();

// Reads a crash file back as a "fatal" record; none when its first word is
// not a time.
std::optional<ReportRecord> parseCrashRecord(const QString &text);

} // namespace vesk::app::shell
