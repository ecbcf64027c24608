#include "platform/video/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/util/FileDescriptor.h"

namespace orvane::video {

std::unique_ptr<SharedMemory> SharedMemory::create(size_t size) {
    if (size == 0) {
        return nullptr;
    }
    util::FileDescriptor fd(memfd_create("orvane-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) {
        return nullptr;
    }
    if (ftruncate(fd.get(), off_t(size)) != 0 ||
        fcntl(fd.get(), F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        return nullptr;
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (data == MAP_FAILED) {
        return nullptr;
    }
    return std::unique_ptr<SharedMemory>(
        new SharedMemory(fd.release(), static_cast<uint8_t*>(data), size));
}

SharedMemory::~SharedMemory() {
    munmap(_data, _size);
    close(_fd);
}

}  // namespace orvane::video
