#pragma once

// The clock of the plugins' call budgets. Calls from the host into scripts
// nest (a plugin's call can reach the host, which calls another plugin, or
// the same one, before it returns); each call is opened at its nesting
// level. While the host waits for the user (a confirmation, a prompt, a file
// dialog: a PluginUserWait is alive), the calls beneath the wait cannot run,
// so the time of the wait does not count against them; calls started during
// the wait (timers of other plugins firing in the dialog's event loop) run
// on their own time. GUI thread only.

#include <cstdint>

namespace vesk::plugins {

namespace runtime_clock {

// Milliseconds of a monotonic clock, never 0.
std::int64_t nowMs();
// Opens a call one level deeper and gives its level (1 for the outermost).
int enterCall();
void leaveCall();
// The level of the call running now (0 when none runs).
int currentLevel();
// The time that user waits opened at `level` or deeper have taken so far
// (those still open included): what a call opened at `level` does not
// count. Only differences of two readings mean something.
std::int64_t waitedMs(int level);
// Whether a user wait opened at `level` or deeper is open now.
bool waiting(int level);

} // namespace runtime_clock

// RAII: the host waits for the user while this lives.
class PluginUserWait {
public:
    PluginUserWait();
    ~PluginUserWait();
    PluginUserWait(const PluginUserWait &) = delete;
    PluginUserWait &operator=(const PluginUserWait &) = delete;
};

} // namespace vesk::plugins
