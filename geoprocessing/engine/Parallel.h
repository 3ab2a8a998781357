#pragma once

// Work split over threads in contiguous bands of items, for operations whose
// items are independent and each written to a place of its own, so the
// result is the same as from one thread.

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vesk::geoprocessing {

// Runs `band(first, end)` over [0, count) in at most eight bands (at most
// one a hardware thread, none smaller than `minimumPerBand` items), the
// first on the calling thread. A band whose thread cannot be started (the
// process is at its thread limit) is worked on the calling thread too.
// Returns when every band is done. `band` must not throw.
template <typename Band>
void inBands(std::size_t count, std::size_t minimumPerBand, const Band &band)
{
    const std::size_t most = std::max<std::size_t>(1, minimumPerBand);
    const std::size_t threads = std::clamp<std::size_t>(
        std::min<std::size_t>(std::thread::hardware_concurrency(), count / most), 1, 8);
    if (threads <= 1) {
        band(std::size_t(0), count);
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    const std::size_t per = (count + threads - 1) / threads;
    std::vector<std::pair<std::size_t, std::size_t>> leftOver;
    for (std::size_t t = 1; t < threads; ++t) {
        const std::size_t first = std::min(count, t * per);
        const std::size_t end = std::min(count, first + per);
        if (first >= end)
            continue;
        try {
            workers.emplace_back(band, first, end);
        } catch (const std::system_error &) {
            leftOver.emplace_back(first, end);
        }
    }
    band(std::size_t(0), std::min(count, per));
    for (const auto &[first, end] : leftOver)
        band(first, end);
    for (std::thread &worker : workers)
        worker.join();
}

} // namespace vesk::geoprocessing
