#pragma once

namespace vesk::base {

// The base of a type that stands for one thing held while it lives (a
// scope that sets and restores something, a handle, a batch, a worker): it
// is neither copied nor moved, so the thing is released once. Derive
// privately.
class NonCopyable {
public:
    NonCopyable(const NonCopyable &) = delete;
    NonCopyable &operator=(const NonCopyable &) = delete;

protected:
    NonCopyable() = default;
    ~NonCopyable() = default;
};

} // namespace vesk::base
