#include "platform/runloop/ProcessResources.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <cstddef>

namespace orvane::runloop {

namespace {

// The main thread's allocations go to the heap; one more arena serves the others. The frame path
// allocates little (buffers come from pools), so threads seldom wait on each other here.
constexpr int kMallocArenas = 2;
// Deep enough for text shaping, image decoding and the libraries' own callbacks; a thread that
// asks for a size of its own keeps it.
constexpr size_t kThreadStackBytes = size_t(2) << 20;

}  // namespace

void limitAddressSpaceReservations() {
    mallopt(M_ARENA_MAX, kMallocArenas);
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0) {
        return;
    }
    size_t stackBytes = 0;
    if (pthread_attr_getstacksize(&attributes, &stackBytes) == 0 &&
        stackBytes > kThreadStackBytes &&
        pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0) {
        pthread_setattr_default_np(&attributes);
    }
    pthread_attr_destroy(&attributes);
}

unsigned long raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return RLIM_INFINITY;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return limit.rlim_cur;
}

}  // namespace orvane::runloop
