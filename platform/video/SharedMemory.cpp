#include "platform/video/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace orvane::video {

std::unique_ptr<SharedMemory> SharedMemory::create(size_t size) {
    if (size == 0) {
        return nullptr;
    }
    const int fd = memfd_create("orvane-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        return nullptr;
    }
    if (ftruncate(fd, off_t(size)) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        close(fd);
        return nullptr;
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<SharedMemory>(new SharedMemory(fd, static_cast<uint8_t*>(data), size));
}

SharedMemory::~SharedMemory() {
    munmap(_data, _size);
    close(_fd);
}

}  // namespace orvane::video
