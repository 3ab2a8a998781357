#pragma once

// The one shape in which a library hands back the outcome of an operation
// that can refuse its input or partly succeed: a value or nothing, the
// sentences that explain a failure (errors) and the sentences that tell of
// something left out or repaired on the way (warnings). Texts are UTF-8 and
// kept exactly as the operation wrote them, in the order they were added.
//
// A result without errors is a success; it may still hold no value (an
// operation that succeeds without producing anything) and may carry
// warnings. A result with errors is a failure; some readers keep the value
// they got as far as (a parsed record with faults in it), and callers must
// check ok() before they use it. Nothing here throws.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::base {

template <class T>
class Result;

namespace detail {

// The errors and warnings part that every result has.
class ResultNotes {
public:
    bool ok() const { return m_errors.empty(); }
    bool failed() const { return !m_errors.empty(); }

    const std::vector<std::string> &errors() const { return m_errors; }
    const std::vector<std::string> &warnings() const { return m_warnings; }
    // The first error; empty for a success.
    const std::string &error() const { return m_errors.empty() ? none() : m_errors.front(); }

    void addError(std::string text) { m_errors.push_back(std::move(text)); }
    void addWarning(std::string text) { m_warnings.push_back(std::move(text)); }
    void addWarnings(const std::vector<std::string> &texts) { m_warnings.insert(m_warnings.end(), texts.begin(), texts.end()); }
    // Adds the errors and warnings of `other` after this result's own.
    void addNotesOf(const ResultNotes &other)
    {
        m_errors.insert(m_errors.end(), other.m_errors.begin(), other.m_errors.end());
        m_warnings.insert(m_warnings.end(), other.m_warnings.begin(), other.m_warnings.end());
    }

private:
    static const std::string &none()
    {
        static const std::string empty;
        return empty;
    }

    std::vector<std::string> m_errors;
    std::vector<std::string> m_warnings;
};

// The makers every result has: a failure, and the notes of another result.
// `R` is the result they make.
template <class R>
class ResultMakers : public ResultNotes {
public:
    // A failure with one error and no value.
    static R failure(std::string error)
    {
        R r;
        r.addError(std::move(error));
        return r;
    }
    // A result with no value and the errors and warnings of `other`: how a
    // caller passes on what a step it depends on reported.
    template <class U>
    static R notesOf(const Result<U> &other)
    {
        R r;
        r.addNotesOf(other);
        return r;
    }
};

} // namespace detail

template <class T>
class Result : public detail::ResultMakers<Result<T>> {
public:
    using Value = T;

    // A success without a value.
    Result() = default;

    // A success holding `value`.
    static Result success(T value)
    {
        Result r;
        r.m_value = std::move(value);
        return r;
    }

    bool hasValue() const { return m_value.has_value(); }
    const std::optional<T> &value() const { return m_value; }
    std::optional<T> &value() { return m_value; }
    // The value, or a default-made T when there is none (an empty list for
    // a failed reader of lists).
    const T &valueOrDefault() const
    {
        static const T empty{};
        return m_value ? *m_value : empty;
    }
    void setValue(T value) { m_value = std::move(value); }
    // Moves the value out, leaving the result without one.
    std::optional<T> takeValue()
    {
        std::optional<T> out = std::move(m_value);
        m_value.reset();
        return out;
    }

private:
    std::optional<T> m_value;
};

// The result of an operation that produces nothing but may fail or warn.
template <>
class Result<void> : public detail::ResultMakers<Result<void>> {
public:
    using Value = void;

    // A success.
    Result() = default;

    static Result success() { return Result(); }
};

using Status = Result<void>;

} // namespace vesk::base
