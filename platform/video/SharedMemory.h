#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvane::video {

// Memory another process can map: an anonymous memory file of a fixed size (sealed, so nobody
// it is shared with can shrink it under us), mapped read-write here for as long as this lives.
class SharedMemory {
  public:
    // nullptr when the memory file cannot be created, sized or mapped.
    static std::unique_ptr<SharedMemory> create(size_t size);

    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory();

    // The memory file; valid for the object's lifetime. Whoever shares it dups it.
    int fd() const { return _fd; }
    uint8_t* data() const { return _data; }
    size_t size() const { return _size; }

  private:
    SharedMemory(int fd, uint8_t* data, size_t size) : _fd(fd), _data(data), _size(size) {}

    int _fd;
    uint8_t* _data;
    size_t _size;
};

}  // namespace orvane::video
