// Preloaded before PipeWire's V4L2 wrapper (libpw-v4l2) so that programs with their own memory
// allocator, Chromium among them, start under it.
//
// libpw-v4l2 of PipeWire 0.3.x wraps mmap() and munmap() and sets itself up on the first call it
// sees, looking up the C library's functions with dlsym(), which allocates. When that first call
// comes from the program's allocator mapping its own arenas, the allocation re-enters the
// allocator mid-setup and the program hangs before main. Anonymous mappings never belong to a
// V4L2 device, so they are served here with the system call and never reach the wrapper; munmap()
// reaches it only once it has set itself up, on the first file mapping handed to it.
//
//   LD_PRELOAD=/usr/lib/orvane-camera/liborvane-v4l2-compat.so pw-v4l2 chromium

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace {

using MmapFunction = void* (*)(void*, size_t, int, int, int, off_t);
using MunmapFunction = int (*)(void*, size_t);

// Set once a file mapping went through the wrapper, which has then finished setting itself up.
std::atomic<bool> wrapperReady{false};

void* systemMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    return reinterpret_cast<void*>(
        ::syscall(SYS_mmap, address, length, protection, flags, fd, offset));
}

int systemMunmap(void* address, size_t length) {
    return static_cast<int>(::syscall(SYS_munmap, address, length));
}

// The wrapper's function `name`, looked up once. A lookup that allocates maps memory anonymously,
// which is served above without coming back here.
template <typename Function>
Function next(std::atomic<Function>& cache, const char* name) {
    Function function = cache.load(std::memory_order_acquire);
    if (function == nullptr) {
        function = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
        cache.store(function, std::memory_order_release);
    }
    return function;
}

std::atomic<MmapFunction> wrapperMmap{nullptr};
std::atomic<MmapFunction> wrapperMmap64{nullptr};
std::atomic<MunmapFunction> wrapperMunmap{nullptr};

void* mapThroughWrapper(std::atomic<MmapFunction>& cache, const char* name, void* address,
                        size_t length, int protection, int flags, int fd, off_t offset) {
    if ((flags & MAP_ANONYMOUS) != 0) {
        return systemMmap(address, length, protection, flags, fd, offset);
    }
    const auto wrapped = next(cache, name);
    if (wrapped == nullptr) {
        return systemMmap(address, length, protection, flags, fd, offset);
    }
    void* mapped = wrapped(address, length, protection, flags, fd, offset);
    wrapperReady.store(true, std::memory_order_release);
    return mapped;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* mmap(void* address, size_t length, int protection,
                                                  int flags, int fd, off_t offset) {
    return mapThroughWrapper(wrapperMmap, "mmap", address, length, protection, flags, fd, offset);
}

__attribute__((visibility("default"))) void* mmap64(void* address, size_t length, int protection,
                                                    int flags, int fd, off_t offset) {
    return mapThroughWrapper(wrapperMmap64, "mmap64", address, length, protection, flags, fd,
                             offset);
}

__attribute__((visibility("default"))) int munmap(void* address, size_t length) {
    if (!wrapperReady.load(std::memory_order_acquire)) {
        return systemMunmap(address, length);
    }
    const auto wrapped = next(wrapperMunmap, "munmap");
    return wrapped != nullptr ? wrapped(address, length) : systemMunmap(address, length);
}

}  // extern "C"
