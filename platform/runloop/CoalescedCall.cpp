#include "platform/runloop/CoalescedCall.h"

#include <glib.h>

namespace orvane::runloop {

CoalescedCall::CoalescedCall(std::function<void()> work) : _work(std::move(work)) {}

CoalescedCall::~CoalescedCall() {
    if (_source != 0) {
        g_source_remove(_source);
    }
}

void CoalescedCall::schedule() {
    if (_source != 0) {
        return;
    }
    // Below the default priority that D-Bus deliveries and timers use: every event already
    // waiting is handled first, and each of them finds this run still pending.
    _source = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &CoalescedCall::run, this, nullptr);
}

int CoalescedCall::run(void* self) {
    auto* call = static_cast<CoalescedCall*>(self);
    // Cleared first: events during the work ask for a run after it.
    call->_source = 0;
    call->_work();
    return G_SOURCE_REMOVE;
}

}  // namespace orvane::runloop
