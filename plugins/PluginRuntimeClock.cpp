#include "plugins/PluginRuntimeClock.h"

#include <QElapsedTimer>

#include <vector>

namespace vesk::plugins {

namespace {

// One user wait that is open: the level it was opened at, when, and how
// much of its time waits opened inside it have already credited.
struct OpenWait {
    int level = 0;
    std::int64_t began = 0;
    std::int64_t covered = 0;
};

int g_level = 0;
std::vector<OpenWait> g_open;
// Per level, the closed waits' time not already counted by a wait opened
// inside them; a call at level L leaves out the sum over the levels from L.
std::vector<std::int64_t> g_credit;

std::int64_t &creditAt(int level)
{
    if (level < 0)
        level = 0;
    if (std::size_t(level) >= g_credit.size())
        g_credit.resize(std::size_t(level) + 1, 0);
    return g_credit[std::size_t(level)];
}

} // namespace

namespace runtime_clock {

std::int64_t nowMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed() + 1;
}

int enterCall() { return ++g_level; }

void leaveCall()
{
    if (g_level > 0)
        --g_level;
}

int currentLevel() { return g_level; }

std::int64_t waitedMs(int level)
{
    std::int64_t total = 0;
    for (std::size_t n = std::size_t(level < 0 ? 0 : level); n < g_credit.size(); ++n)
        total += g_credit[n];
    // Open waits: each counts up to where the one opened inside it began.
    const std::int64_t now = nowMs();
    for (std::size_t i = 0; i < g_open.size(); ++i) {
        if (g_open[i].level < level)
            continue;
        const std::int64_t end = i + 1 < g_open.size() ? g_open[i + 1].began : now;
        total += end - g_open[i].began - g_open[i].covered;
    }
    return total;
}

bool waiting(int level)
{
    for (const OpenWait &wait : g_open)
        if (wait.level >= level)
            return true;
    return false;
}

} // namespace runtime_clock

PluginUserWait::PluginUserWait() { g_open.push_back({g_level, runtime_clock::nowMs(), 0}); }

PluginUserWait::~PluginUserWait()
{
    if (g_open.empty())
        return;
    const OpenWait wait = g_open.back();
    g_open.pop_back();
    const std::int64_t length = runtime_clock::nowMs() - wait.began;
    creditAt(wait.level) += length - wait.covered;
    if (!g_open.empty())
        g_open.back().covered += length;
}

} // namespace vesk::plugins
