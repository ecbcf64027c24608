#pragma once

#include <concepts>
#include <optional>
#include <utility>
#include <variant>

namespace orvane::util {

// What a call that can fail gives back: the value it made, or the error saying why it made none.
// Every fallible call of the platform layer answers this way, each layer with its own error type
// (the capture layer's CaptureError, the daemon connection's step and errno, a text for the log),
// and the caller has to look: a result dropped on the floor does not compile.
//
//     util::Result<std::unique_ptr<Thing>, ThingError> open();
//     auto thing = open();
//     if (!thing) { log(thing.error()); return; }
//     use(*thing);
//
// Result<void, E> is the same for calls that make nothing: success, or the error.
template <typename T, typename E>
class [[nodiscard]] Result {
    static_assert(!std::same_as<T, E>, "the value and the error must be told apart by type");

  public:
    Result(T value) : _state(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : _state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return _state.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only on success (anything else is a programming error and ends the process).
    T& value() & { return std::get<0>(_state); }
    const T& value() const& { return std::get<0>(_state); }
    T&& value() && { return std::get<0>(std::move(_state)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Only on failure.
    const E& error() const { return std::get<1>(_state); }

  private:
    std::variant<T, E> _state;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
  public:
    // Success.
    Result() = default;
    Result(E error) : _error(std::move(error)) {}

    bool ok() const { return !_error; }
    explicit operator bool() const { return ok(); }

    // Only on failure.
    const E& error() const { return _error.value(); }

  private:
    std::optional<E> _error;
};

}  // namespace orvane::util
