#pragma once

// Work split over threads in bands of items, for operations whose items are
// independent and each written to a place of its own, so the result is the
// same as from one thread.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>

namespace vesk::geoprocessing {

// The hardware threads the calling thread may run on, 1 to 64: its CPU
// affinity as taskset or a container's cpuset leaves it, or every hardware
// thread when that cannot be read. More threads than this only take turns.
inline std::size_t usableThreads()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return std::clamp<std::size_t>(std::size_t(CPU_COUNT(&allowed)), 1, 64);
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 64);
}

// Runs `band(first, end)` over [0, count) on up to one thread a usable
// hardware thread (at most 64; none with fewer than `minimumPerBand` items), the
// calling thread among them. The items go out in bands of a quarter of a
// thread's even share (at least `minimumPerBand`), each taken by whichever
// thread is free, so a thread the machine runs late takes fewer and the
// others finish its work; a thread that cannot be started (the process is
// at its thread limit) leaves its share to the others. `band` is called
// once a band, so state it builds lives for one band. Returns when every
// band is done. `band` must not throw.
template <typename Band>
void inBands(std::size_t count, std::size_t minimumPerBand, const Band &band)
{
    const std::size_t most = std::max<std::size_t>(1, minimumPerBand);
    const std::size_t hardware = usableThreads();
    const std::size_t threads = std::clamp<std::size_t>(count / most, 1, hardware);
    if (threads <= 1) {
        band(std::size_t(0), count);
        return;
    }
    const std::size_t per = std::max(most, (count + threads * 4 - 1) / (threads * 4));
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        while (true) {
            const std::size_t first = next.fetch_add(per, std::memory_order_relaxed);
            if (first >= count)
                return;
            band(first, std::min(count, first + per));
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error &) {
            break;
        }
    }
    work();
    for (std::thread &worker : workers)
        worker.join();
}

// inBands for work that makes at most one T of each item, each on its own:
// `band(first, end, keep)` calls `keep(i, T)` for the items of its band it
// makes one of (at most once each), and what was made comes back in the
// order of the items, whatever order the bands ran in.
template <typename T, typename Band>
std::vector<T> madeInBands(std::size_t count, std::size_t minimumPerBand, const Band &band)
{
    std::vector<std::optional<T>> made(count);
    inBands(count, minimumPerBand, [&](std::size_t first, std::size_t end) {
        band(first, end, [&made](std::size_t i, T &&item) { made[i] = std::move(item); });
    });
    std::vector<T> kept;
    for (std::optional<T> &item : made)
        if (item)
            kept.push_back(std::move(*item));
    return kept;
}

} // namespace vesk::geoprocessing
