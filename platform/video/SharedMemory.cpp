/*
 * Sets up shared mappings in three ways: over a new sealed memory file, over a range of a given
 * one, and over pages already mapped in this process. Each way checks its input, returns nullptr
 * on failure and otherwise hands the mapping, with the descriptor if there is one, to an object
 * whose destructor releases them.
 */
#include "platform/video/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
    // The size is set first, since the seals then forbid changing it. F_SEAL_SEAL keeps anyone
    // from adding further seals, such as one against writing.
    if (ftruncate(fd.get(), off_t(size)) != 0 ||
        fcntl(fd.get(), F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        return nullptr;
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (data == MAP_FAILED) {
        return nullptr;
    }
    auto* bytes = static_cast<uint8_t*>(data);
    return std::unique_ptr<SharedMemory>(
        new SharedMemory(fd.release(), bytes, size, 0, bytes, size));
}

std::unique_ptr<SharedMemory> SharedMemory::map(int fd, uint64_t offset, size_t size) {
    if (fd < 0 || size == 0) {
        return nullptr;
    }
    util::FileDescriptor own(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own) {
        return nullptr;
    }
    // Touching a mapped page past the end of the file would kill us with SIGBUS.
    struct stat file {};
    // Comparing size with what is left after offset avoids the overflow that offset + size could
    // have.
    if (fstat(own.get(), &file) != 0 || file.st_size < 0 || offset > uint64_t(file.st_size) ||
        size > uint64_t(file.st_size) - offset) {
        return nullptr;
    }
    const auto page = uint64_t(sysconf(_SC_PAGESIZE));
    // mmap takes only page-aligned file offsets. With 4096-byte pages, offset 5000 gives start
    // 4096 and lead 904, so data() lies 904 bytes into the mapping.
    const uint64_t start = offset - offset % page;
    const size_t lead = size_t(offset - start);
    void* mapping =
        mmap(nullptr, lead + size, PROT_READ | PROT_WRITE, MAP_SHARED, own.get(), off_t(start));
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    auto* bytes = static_cast<uint8_t*>(mapping);
    return std::unique_ptr<SharedMemory>(
        new SharedMemory(own.release(), bytes, lead + size, offset, bytes + lead, size));
}

std::unique_ptr<SharedMemory> SharedMemory::alias(void* data, size_t size) {
    if (data == nullptr || size == 0) {
        return nullptr;
    }
    // mremap with an old size of 0 maps the same pages again, and refuses a private mapping.
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    const auto address = reinterpret_cast<uintptr_t>(data);
    const uintptr_t start = address - address % page;
    const size_t lead = size_t(address - start);
    // The original mapping stays in place; MREMAP_MAYMOVE lets the kernel choose another address
    // for the new one.
    void* mapping = mremap(reinterpret_cast<void*>(start), 0, lead + size, MREMAP_MAYMOVE);
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    auto* bytes = static_cast<uint8_t*>(mapping);
    return std::unique_ptr<SharedMemory>(
        new SharedMemory(-1, bytes, lead + size, 0, bytes + lead, size));
}

SharedMemory::~SharedMemory() {
    // Unmaps from the page start with the lead included, because data() may lie inside a page.
    munmap(_mapping, _mappingSize);
    if (_fd >= 0) {
        close(_fd);
    }
}

}  // namespace orvane::video
