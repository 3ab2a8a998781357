#pragma once

namespace vesk::base {

// One visitor made of several callables, for std::visit over a variant:
// each alternative goes to the callable that takes it.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

} // namespace vesk::base
