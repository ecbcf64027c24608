#include "platform/notify/NotificationPoster.h"

#include <gio/gio.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/util/GLibPtr.h"

namespace orvane::notify {

namespace {

constexpr const char* kSenderObjectPath = "/com/orvanelabs/translate";
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

// GLib's asynchronous calls answered on a main context of this thread's own, so that each waits
// no longer than the deadline: the synchronous ones wait for good on a bus that accepts the
// connection but never answers (a stopped dbus-daemon), both in authentication and in flushing.
// A call still running at the deadline is cancelled, and GLib answers it at once with an error.
class BoundedCalls {
  public:
    explicit BoundedCalls(std::chrono::milliseconds timeout)
        : _context(g_main_context_new()),
          _cancellable(g_cancellable_new()),
          _deadline(g_get_monotonic_time() +
                    std::chrono::duration_cast<std::chrono::microseconds>(timeout).count()) {
        g_main_context_push_thread_default(_context);
    }
    ~BoundedCalls() {
        g_main_context_pop_thread_default(_context);
        g_main_context_unref(_context);
    }
    BoundedCalls(const BoundedCalls&) = delete;
    BoundedCalls& operator=(const BoundedCalls&) = delete;

    GCancellable* cancellable() const { return _cancellable.get(); }
    // What is left of the time, for calls that take a timeout of their own.
    int remainingMs() const {
        return int(std::max<gint64>(1, (_deadline - g_get_monotonic_time()) / 1000));
    }

    // Runs the context until `result` is set by a callback; cancels what runs at the deadline.
    // Whether the deadline passed.
    bool wait(GAsyncResult*& result) {
        while (!result) {
            if (g_get_monotonic_time() >= _deadline && !_timedOut) {
                _timedOut = true;
                g_cancellable_cancel(_cancellable.get());
            }
            // Wakes up at the deadline at the latest.
            GSource* timer = g_timeout_source_new(guint(remainingMs()));
            g_source_set_callback(
                timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(timer, _context);
            g_main_context_iteration(_context, TRUE);
            g_source_destroy(timer);
            g_source_unref(timer);
        }
        return _timedOut;
    }

    static void done(GObject*, GAsyncResult* result, gpointer slot) {
        *static_cast<GAsyncResult**>(slot) = G_ASYNC_RESULT(g_object_ref(result));
    }

  private:
    GMainContext* _context;
    util::GObjectPtr<GCancellable> _cancellable;
    const gint64 _deadline;
    bool _timedOut = false;
};

std::string seconds(std::chrono::milliseconds timeout) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    return whole == timeout ? std::to_string(whole.count()) + " s"
                            : std::to_string(timeout.count()) + " ms";
}

std::string silentBus(const std::string& address, std::chrono::milliseconds timeout) {
    return "the session bus at " + address + " did not answer within " + seconds(timeout);
}

// A method call to the bus itself, answered or not within the calls' deadline. Nothing on
// success, else the reason.
util::Result<void, std::string> callBus(GDBusConnection* connection, BoundedCalls& calls,
                                        const char* interface, const char* method,
                                        const std::string& address,
                                        std::chrono::milliseconds timeout) {
    GAsyncResult* answer = nullptr;
    g_dbus_connection_call(connection, kBusName, kBusPath, interface, method, nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, calls.remainingMs(), calls.cancellable(),
                           &BoundedCalls::done, &answer);
    const bool late = calls.wait(answer);
    const util::GObjectPtr<GAsyncResult> owned(answer);
    GError* rawError = nullptr;
    const util::GVariantPtr reply(g_dbus_connection_call_finish(connection, answer, &rawError));
    const util::GErrorPtr error(rawError);
    if (reply) {
        return {};
    }
    if (late || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        return silentBus(address, timeout);
    }
    return std::string(error->message);
}

}  // namespace

util::Result<std::unique_ptr<NotificationPoster>, std::string> NotificationPoster::connect(
    std::string_view name, std::chrono::milliseconds timeout) {
    auto signal = splitName(name);
    if (!signal) {
        return signal.error();
    }
    std::unique_ptr<NotificationPoster> poster(
        new NotificationPoster(std::move(signal->interface), std::move(signal->member), timeout));
    if (auto connected = poster->connectBus(); !connected) {
        return connected.error();
    }
    return poster;
}

NotificationPoster::NotificationPoster(std::string interface, std::string member,
                                       std::chrono::milliseconds timeout)
    : _interface(std::move(interface)), _member(std::move(member)), _timeout(timeout) {}

NotificationPoster::~NotificationPoster() = default;

util::Result<void, std::string> NotificationPoster::connectBus() {
    GError* rawError = nullptr;
    const util::GCharPtr address(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &rawError));
    if (!address) {
        return std::string(util::GErrorPtr(rawError)->message);
    }
    _address = address.get();
    BoundedCalls calls(_timeout);
    // Authenticated here, but greeted below: GLib's own greeting (Hello) as a message-bus
    // connection has no deadline and cannot be cancelled.
    GAsyncResult* opened = nullptr;
    g_dbus_connection_new_for_address(_address.c_str(),
                                      G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr,
                                      calls.cancellable(), &BoundedCalls::done, &opened);
    const bool late = calls.wait(opened);
    const util::GObjectPtr<GAsyncResult> owned(opened);
    ConnectionPtr connection(g_dbus_connection_new_for_address_finish(opened, &rawError));
    if (!connection) {
        const util::GErrorPtr error(rawError);
        return late ? silentBus(_address, _timeout) : std::string(error->message);
    }
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    if (auto greeted = callBus(connection.get(), calls, kBusName, "Hello", _address, _timeout);
        !greeted) {
        return greeted.error();
    }
    _connection = std::move(connection);
    return {};
}

util::Result<void, std::string> NotificationPoster::post() {
    if (!_connection) {
        if (auto connected = connectBus(); !connected) {
            return connected.error();
        }
    }
    GError* rawError = nullptr;
    if (!g_dbus_connection_emit_signal(_connection.get(), nullptr, kSenderObjectPath,
                                       _interface.c_str(), _member.c_str(), nullptr, &rawError)) {
        _connection.reset();
        return std::string(util::GErrorPtr(rawError)->message);
    }
    // The bus handles one connection's messages in order: once it answers a call sent after the
    // signal, it has sent the signal on to every subscriber.
    BoundedCalls calls(_timeout);
    auto answered = callBus(_connection.get(), calls, kBusName, "GetId", _address, _timeout);
    if (!answered) {
        _connection.reset();
        return answered.error();
    }
    return {};
}

util::Result<void, std::string> postNotification(std::string_view name,
                                                 std::chrono::milliseconds timeout) {
    auto poster = NotificationPoster::connect(name, timeout);
    if (!poster) {
        return poster.error();
    }
    return (*poster)->post();
}

}  // namespace orvane::notify
