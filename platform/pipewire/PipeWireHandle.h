#pragma once

#include <pipewire/pipewire.h>
#include <spa/utils/hook.h>

#include <utility>

namespace orvane::pipewire {

// Move-only owner of one PipeWire object (a context, a core, a stream, a registry proxy) together
// with the listener hook registered on it. The hook is removed before the object is destroyed:
// PipeWire's own teardown leaves a hook's list links dangling, so removing it afterwards would
// write into freed memory.
//
// Threads: whoever owns the handle must hold the thread loop's lock (or have stopped the loop)
// when it resets or destroys it.
template <typename T, void (*Destroy)(T*)>
class PipeWireHandle {
  public:
    PipeWireHandle() = default;
    explicit PipeWireHandle(T* object) : _object(object) {}
    ~PipeWireHandle() { reset(); }

    PipeWireHandle(const PipeWireHandle&) = delete;
    PipeWireHandle& operator=(const PipeWireHandle&) = delete;
    // The hook's address is registered with PipeWire, so a handle with a listener cannot move;
    // handles are moved only while empty of listeners (right after creation).
    PipeWireHandle(PipeWireHandle&& other) noexcept
        : _object(std::exchange(other._object, nullptr)) {}
    PipeWireHandle& operator=(PipeWireHandle&& other) noexcept {
        if (this != &other) {
            reset();
            _object = std::exchange(other._object, nullptr);
        }
        return *this;
    }

    T* get() const { return _object; }
    explicit operator bool() const { return _object != nullptr; }

    // The hook to pass to the object's add_listener call.
    spa_hook* listener() { return &_listener; }

    void reset(T* object = nullptr) {
        removeListener();
        if (_object) {
            Destroy(_object);
        }
        _object = object;
    }

  private:
    void removeListener() {
        if (_listener.link.prev != nullptr) {
            spa_hook_remove(&_listener);
        }
        _listener = spa_hook{};
    }

    T* _object = nullptr;
    spa_hook _listener{};
};

namespace pipewire_detail {
inline void destroyContext(pw_context* context) {
    pw_context_destroy(context);
}
inline void disconnectCore(pw_core* core) {
    pw_core_disconnect(core);
}
inline void destroyStream(pw_stream* stream) {
    pw_stream_destroy(stream);
}
inline void destroyRegistry(pw_registry* registry) {
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
}
inline void destroyProxy(pw_proxy* proxy) {
    pw_proxy_destroy(proxy);
}
}  // namespace pipewire_detail

using PipeWireContext = PipeWireHandle<pw_context, pipewire_detail::destroyContext>;
using PipeWireCore = PipeWireHandle<pw_core, pipewire_detail::disconnectCore>;
using PipeWireStream = PipeWireHandle<pw_stream, pipewire_detail::destroyStream>;
using PipeWireRegistry = PipeWireHandle<pw_registry, pipewire_detail::destroyRegistry>;
// A bound global (a node, to read its info).
using PipeWireProxy = PipeWireHandle<pw_proxy, pipewire_detail::destroyProxy>;

}  // namespace orvane::pipewire
