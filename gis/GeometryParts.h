#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk::gis {

// What std::vector's interface derives from contiguous storage, written once
// for the sequences below: iterators, element access, and the push, insert
// and erase forms that come down to another call. `Sequence` gives data(),
// size(), emplace_back, emplace, insert of a count or of a range, erase of
// a range and assign of a range.
template <class Sequence, class T>
class ContiguousSequence {
public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T &;
    using const_reference = const T &;
    using pointer = T *;
    using const_pointer = const T *;
    using iterator = T *;
    using const_iterator = const T *;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    iterator begin() noexcept { return self().data(); }
    iterator end() noexcept { return self().data() + self().size(); }
    const_iterator begin() const noexcept { return self().data(); }
    const_iterator end() const noexcept { return self().data() + self().size(); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
    const_reverse_iterator crbegin() const noexcept { return rbegin(); }
    const_reverse_iterator crend() const noexcept { return rend(); }

    bool empty() const noexcept { return self().size() == 0; }

    T &operator[](size_type i) noexcept { return self().data()[i]; }
    const T &operator[](size_type i) const noexcept { return self().data()[i]; }
    T &at(size_type i)
    {
        checkIndex(i);
        return self().data()[i];
    }
    const T &at(size_type i) const
    {
        checkIndex(i);
        return self().data()[i];
    }
    T &front() noexcept { return self().data()[0]; }
    const T &front() const noexcept { return self().data()[0]; }
    T &back() noexcept { return self().data()[self().size() - 1]; }
    const T &back() const noexcept { return self().data()[self().size() - 1]; }

    void push_back(const T &value) { self().emplace_back(value); }
    void push_back(T &&value) { self().emplace_back(std::move(value)); }
    iterator insert(const_iterator position, const T &value) { return self().emplace(position, value); }
    iterator insert(const_iterator position, T &&value) { return self().emplace(position, std::move(value)); }
    iterator insert(const_iterator position, std::initializer_list<T> list)
    {
        return self().insert(position, list.begin(), list.end());
    }
    iterator erase(const_iterator position) { return self().erase(position, position + 1); }
    void assign(std::initializer_list<T> list) { self().assign(list.begin(), list.end()); }
    void assign(size_type count, const T &value)
    {
        self().clear();
        self().resize(count, value);
    }

    friend bool operator==(const Sequence &a, const Sequence &b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

protected:
    ContiguousSequence() = default;
    ~ContiguousSequence() = default;

private:
    Sequence &self() noexcept { return static_cast<Sequence &>(*this); }
    const Sequence &self() const noexcept { return static_cast<const Sequence &>(*this); }
    void checkIndex(size_type i) const
    {
        if (i >= self().size())
            throw std::out_of_range(Sequence::kName + std::string("::at"));
    }
};

// A sequence with the interface of std::vector that holds one element in
// place and only goes to the heap for a second. A geometry's list of parts
// and each part's list of coordinates are of this kind: a point feature (one
// part of one coordinate) then needs no heap at all, where two std::vectors
// needed two blocks.
//
// Differences from std::vector a caller may notice: moving or swapping a
// sequence of one element moves that element, so pointers into it do not
// follow; sizes are held in 32 bits (a sequence refuses to grow past
// 4,294,967,295 elements with std::length_error). It is made from a
// std::vector of a convertible element type, and converts to one only when
// asked by name (both by copying the elements).
template <class T>
class InlineVector : public ContiguousSequence<InlineVector<T>, T> {
    using Base = ContiguousSequence<InlineVector<T>, T>;

public:
    static constexpr const char *kName = "InlineVector";
    using Base::assign;
    using Base::back;
    using Base::begin;
    using Base::end;
    using Base::erase;
    using Base::insert;
    using typename Base::const_iterator;
    using typename Base::iterator;
    using typename Base::size_type;

    InlineVector() noexcept {}
    explicit InlineVector(size_type count) { resize(count); }
    InlineVector(size_type count, const T &value) { resize(count, value); }
    template <class It, class = typename std::iterator_traits<It>::iterator_category>
    InlineVector(It first, It last)
    {
        assign(first, last);
    }
    InlineVector(std::initializer_list<T> list) { assign(list.begin(), list.end()); }
    InlineVector(const InlineVector &other) { assign(other.begin(), other.end()); }
    InlineVector(InlineVector &&other) noexcept(std::is_nothrow_move_constructible_v<T>) { takeFrom(other); }
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, const U &>>>
    InlineVector(const std::vector<U> &other)
    {
        assign(other.begin(), other.end());
    }
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U &&>>>
    InlineVector(std::vector<U> &&other)
    {
        assign(std::make_move_iterator(other.begin()), std::make_move_iterator(other.end()));
        other.clear();
    }
    ~InlineVector() { release(); }

    InlineVector &operator=(const InlineVector &other)
    {
        if (this != &other)
            assign(other.begin(), other.end());
        return *this;
    }
    InlineVector &operator=(InlineVector &&other) noexcept(std::is_nothrow_move_constructible_v<T>)
    {
        if (this != &other) {
            release();
            takeFrom(other);
        }
        return *this;
    }
    InlineVector &operator=(std::initializer_list<T> list)
    {
        assign(list.begin(), list.end());
        return *this;
    }

    // A copy as a std::vector, for code that takes one. Explicit, so that a
    // reference of std::vector type bound to a list, or a list handed to a
    // function taking std::vector, does not copy it unseen.
    template <class U, class = std::enable_if_t<std::is_constructible_v<U, const T &>>>
    explicit operator std::vector<U>() const
    {
        return std::vector<U>(begin(), end());
    }

    template <class It, class = typename std::iterator_traits<It>::iterator_category>
    void assign(It first, It last)
    {
        clear();
        if constexpr (std::is_base_of_v<std::forward_iterator_tag, typename std::iterator_traits<It>::iterator_category>)
            reserveExactly(size_type(std::distance(first, last)));
        for (; first != last; ++first)
            emplace_back(*first);
    }

    T *data() noexcept { return onHeap() ? store_.heap : &store_.one; }
    const T *data() const noexcept { return onHeap() ? store_.heap : &store_.one; }

    size_type size() const noexcept { return size_; }
    size_type capacity() const noexcept { return capacity_; }
    static constexpr size_type max_size() noexcept { return UINT32_MAX; }

    void reserve(size_type wanted)
    {
        if (wanted > capacity_)
            reserveExactly(wanted);
    }
    // Gives back heap room beyond the size; a sequence of one element or
    // none returns to the in-place slot.
    void shrink_to_fit()
    {
        if (onHeap() && capacity_ > std::max<size_type>(size_, 1))
            moveTo(size_);
    }

    void clear() noexcept
    {
        std::destroy_n(data(), size_);
        size_ = 0;
    }

    template <class... Args>
    T &emplace_back(Args &&...args)
    {
        if (size_ == capacity_) {
            // The new element may be made from one of ours: build it first.
            T made(std::forward<Args>(args)...);
            moveTo(grownCapacity(size_ + 1));
            ::new (static_cast<void *>(data() + size_)) T(std::move(made));
        } else {
            ::new (static_cast<void *>(data() + size_)) T(std::forward<Args>(args)...);
        }
        ++size_;
        return back();
    }
    void pop_back() noexcept
    {
        --size_;
        std::destroy_at(data() + size_);
    }

    void resize(size_type count)
    {
        resizeWith(count, [](T *at) { ::new (static_cast<void *>(at)) T(); });
    }
    void resize(size_type count, const T &value)
    {
        if (count > capacity_) {
            const T copy(value);
            resize(count, copy, 0);
        } else {
            resize(count, value, 0);
        }
    }

    template <class... Args>
    iterator emplace(const_iterator position, Args &&...args)
    {
        const size_type index = size_type(position - begin());
        emplace_back(std::forward<Args>(args)...);
        std::rotate(begin() + index, end() - 1, end());
        return begin() + index;
    }
    iterator insert(const_iterator position, size_type count, const T &value)
    {
        const size_type index = size_type(position - begin());
        const T copy(value);
        reserve(size_ + count);
        for (size_type i = 0; i < count; ++i)
            emplace_back(copy);
        std::rotate(begin() + index, end() - count, end());
        return begin() + index;
    }
    template <class It, class = typename std::iterator_traits<It>::iterator_category>
    iterator insert(const_iterator position, It first, It last)
    {
        const size_type index = size_type(position - begin());
        const size_type before = size_;
        if constexpr (std::is_base_of_v<std::forward_iterator_tag, typename std::iterator_traits<It>::iterator_category>) {
            const size_type count = size_type(std::distance(first, last));
            if (size_ + count > capacity_) {
                // The range may lie in this sequence: copy it before moving.
                InlineVector copy(first, last);
                reserve(size_ + count);
                for (T &item : copy)
                    emplace_back(std::move(item));
                std::rotate(begin() + index, begin() + before, end());
                return begin() + index;
            }
        }
        for (; first != last; ++first)
            emplace_back(*first);
        std::rotate(begin() + index, begin() + before, end());
        return begin() + index;
    }
    iterator erase(const_iterator first, const_iterator last)
    {
        T *from = begin() + (first - begin());
        T *to = begin() + (last - begin());
        if (from != to) {
            T *newEnd = std::move(to, end(), from);
            std::destroy(newEnd, end());
            size_ -= uint32_t(to - from);
        }
        return from;
    }

    void swap(InlineVector &other) noexcept(std::is_nothrow_move_constructible_v<T>)
    {
        InlineVector held(std::move(other));
        other = std::move(*this);
        *this = std::move(held);
    }
    friend void swap(InlineVector &a, InlineVector &b) noexcept(noexcept(a.swap(b))) { a.swap(b); }

private:
    union Store {
        T one;
        T *heap;
        Store() noexcept {}
        ~Store() {}
    };
    Store store_;
    uint32_t size_ = 0;
    uint32_t capacity_ = 1; // 1: the in-place slot; above: a heap block

    bool onHeap() const noexcept { return capacity_ > 1; }

    static size_type checkedCapacity(size_type wanted)
    {
        if (wanted > max_size())
            throw std::length_error("InlineVector: more elements than a geometry holds");
        return wanted;
    }
    size_type grownCapacity(size_type wanted) const
    {
        return checkedCapacity(std::max<size_type>(wanted, std::min<size_type>(size_type(capacity_) * 2, max_size())));
    }

    void reserveExactly(size_type wanted)
    {
        if (wanted > capacity_)
            moveTo(checkedCapacity(wanted));
    }

    // Moves the elements into room for `wanted` (at least the size): the
    // in-place slot when that is 1 or less, else a heap block of that size.
    void moveTo(size_type wanted)
    {
        T *old = data();
        const bool wasOnHeap = onHeap();
        if (wanted <= 1) {
            if (!wasOnHeap)
                return;
            T *block = store_.heap;
            if (size_ == 1) {
                ::new (static_cast<void *>(&store_.one)) T(std::move(block[0]));
                std::destroy_at(block);
            }
            ::operator delete(static_cast<void *>(block));
            capacity_ = 1;
            return;
        }
        T *block = static_cast<T *>(::operator new(wanted * sizeof(T)));
        if constexpr (std::is_nothrow_move_constructible_v<T>) {
            std::uninitialized_move_n(old, size_, block);
        } else {
            try {
                std::uninitialized_copy_n(old, size_, block);
            } catch (...) {
                ::operator delete(static_cast<void *>(block));
                throw;
            }
        }
        std::destroy_n(old, size_);
        if (wasOnHeap)
            ::operator delete(static_cast<void *>(old));
        store_.heap = block;
        capacity_ = uint32_t(wanted);
    }

    template <class Make>
    void resizeWith(size_type count, Make make)
    {
        if (count <= size_) {
            std::destroy(begin() + count, end());
            size_ = uint32_t(count);
            return;
        }
        reserveExactly(count);
        while (size_ < count) {
            make(data() + size_);
            ++size_;
        }
    }
    void resize(size_type count, const T &value, int)
    {
        resizeWith(count, [&value](T *at) { ::new (static_cast<void *>(at)) T(value); });
    }

    void release() noexcept
    {
        clear();
        if (onHeap())
            ::operator delete(static_cast<void *>(store_.heap));
        capacity_ = 1;
    }

    // Takes `other`'s elements (its block, or its one element) and leaves
    // it empty; this sequence must hold nothing.
    void takeFrom(InlineVector &other) noexcept(std::is_nothrow_move_constructible_v<T>)
    {
        if (other.onHeap()) {
            store_.heap = other.store_.heap;
            size_ = other.size_;
            capacity_ = other.capacity_;
            other.size_ = 0;
            other.capacity_ = 1;
            return;
        }
        if (other.size_ == 1) {
            ::new (static_cast<void *>(&store_.one)) T(std::move(other.store_.one));
            std::destroy_at(&other.store_.one);
            other.size_ = 0;
            size_ = 1;
        }
        capacity_ = 1;
    }
};

// A sequence with the interface of std::vector held behind one pointer: an
// empty one takes 8 bytes and no heap, where a std::vector takes 24 bytes
// whether it holds anything or not. A geometry's list of polygons is of this
// kind, so that a point or line feature pays 8 bytes for it.
//
// Differences from std::vector a caller may notice: iterators are plain
// pointers; moving leaves the source empty (as std::vector's move does).
// It is made from a std::vector and converts to one only when asked by name.
template <class T>
class BoxedVector : public ContiguousSequence<BoxedVector<T>, T> {
    using Base = ContiguousSequence<BoxedVector<T>, T>;

public:
    static constexpr const char *kName = "BoxedVector";
    using Base::assign;
    using Base::erase;
    using Base::insert;
    using typename Base::const_iterator;
    using typename Base::difference_type;
    using typename Base::iterator;
    using typename Base::size_type;
    using Vector = std::vector<T>;

    BoxedVector() noexcept = default;
    explicit BoxedVector(size_type count) { resize(count); }
    BoxedVector(size_type count, const T &value) { resize(count, value); }
    template <class It, class = typename std::iterator_traits<It>::iterator_category>
    BoxedVector(It first, It last)
    {
        assign(first, last);
    }
    BoxedVector(std::initializer_list<T> list) { assign(list.begin(), list.end()); }
    BoxedVector(const Vector &other) { adopt(Vector(other)); }
    BoxedVector(Vector &&other) { adopt(std::move(other)); }
    BoxedVector(const BoxedVector &other) { assign(other.begin(), other.end()); }
    BoxedVector(BoxedVector &&other) noexcept : m_items(std::move(other.m_items)) {}
    ~BoxedVector() = default;

    BoxedVector &operator=(const BoxedVector &other)
    {
        if (this != &other)
            assign(other.begin(), other.end());
        return *this;
    }
    BoxedVector &operator=(BoxedVector &&other) noexcept
    {
        if (this != &other)
            m_items = std::move(other.m_items);
        return *this;
    }
    BoxedVector &operator=(std::initializer_list<T> list)
    {
        assign(list.begin(), list.end());
        return *this;
    }

    // A copy as a std::vector, for code that takes one.
    explicit operator Vector() const { return m_items ? *m_items : Vector(); }

    template <class It, class = typename std::iterator_traits<It>::iterator_category>
    void assign(It first, It last)
    {
        if (first == last) {
            m_items.reset();
            return;
        }
        adopt(Vector(first, last));
    }

    T *data() noexcept { return m_items ? m_items->data() : nullptr; }
    const T *data() const noexcept { return m_items ? m_items->data() : nullptr; }

    size_type size() const noexcept { return m_items ? m_items->size() : 0; }
    size_type capacity() const noexcept { return m_items ? m_items->capacity() : 0; }
    size_type max_size() const noexcept { return Vector().max_size(); }

    void reserve(size_type wanted)
    {
        if (wanted > 0)
            items().reserve(wanted);
    }
    // Gives back heap room beyond the size; an empty sequence gives back its
    // block too.
    void shrink_to_fit()
    {
        if (!m_items)
            return;
        if (m_items->empty())
            m_items.reset();
        else
            m_items->shrink_to_fit();
    }
    void clear() noexcept { m_items.reset(); }

    template <class... Args>
    T &emplace_back(Args &&...args)
    {
        return items().emplace_back(std::forward<Args>(args)...);
    }
    void pop_back() noexcept
    {
        m_items->pop_back();
        if (m_items->empty())
            m_items.reset();
    }
    void resize(size_type count)
    {
        if (count == 0)
            clear();
        else
            items().resize(count);
    }
    void resize(size_type count, const T &value)
    {
        if (count == 0)
            clear();
        else
            items().resize(count, value);
    }

    template <class... Args>
    iterator emplace(const_iterator position, Args &&...args)
    {
        const difference_type at = position - data();
        Vector &list = items();
        return list.data() + (list.emplace(list.begin() + at, std::forward<Args>(args)...) - list.begin());
    }
    iterator insert(const_iterator position, size_type count, const T &value)
    {
        const difference_type at = position - data();
        Vector &list = items();
        return list.data() + (list.insert(list.begin() + at, count, value) - list.begin());
    }
    template <class It, class = typename std::iterator_traits<It>::iterator_category>
    iterator insert(const_iterator position, It first, It last)
    {
        const difference_type at = position - data();
        // The range may lie in this sequence: copy it before inserting.
        Vector copy(first, last);
        Vector &list = items();
        return list.data() +
               (list.insert(list.begin() + at, std::make_move_iterator(copy.begin()), std::make_move_iterator(copy.end())) -
                list.begin());
    }
    iterator erase(const_iterator first, const_iterator last)
    {
        if (first == last)
            return data() + (first - data());
        const difference_type from = first - data();
        const difference_type to = last - data();
        m_items->erase(m_items->begin() + from, m_items->begin() + to);
        return data() + from;
    }

    void swap(BoxedVector &other) noexcept { m_items.swap(other.m_items); }
    friend void swap(BoxedVector &a, BoxedVector &b) noexcept { a.swap(b); }

private:
    Vector &items()
    {
        if (!m_items)
            m_items = std::make_unique<Vector>();
        return *m_items;
    }
    void adopt(Vector &&list)
    {
        if (list.empty())
            m_items.reset();
        else
            m_items = std::make_unique<Vector>(std::move(list));
    }

    std::unique_ptr<Vector> m_items;
};

} // namespace vesk::gis
