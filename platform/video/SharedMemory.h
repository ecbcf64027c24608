#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvane::video {

// Memory another process can map: an anonymous memory file of a fixed size (sealed, so nobody
// it is shared with can shrink it under us), mapped read-write here for as long as this lives.
// Or a part of a memory file another process made (map()), or of a shared mapping (alias()), with
// a mapping of its own here, so the memory stays ours however long the other side keeps its
// mapping.
class SharedMemory {
  public:
    // nullptr when the memory file cannot be created, sized or mapped.
    static std::unique_ptr<SharedMemory> create(size_t size);
    // `size` bytes of the memory file `fd` from `offset` on; the file descriptor is duplicated,
    // the caller keeps its own. nullptr when the file is shorter than that or cannot be mapped.
    static std::unique_ptr<SharedMemory> map(int fd, uint64_t offset, size_t size);
    // A mapping of its own of the `size` bytes at `data`, which must lie in a shared mapping
    // (another part of the process, PipeWire, maps and unmaps the original as it likes). fd() is
    // then -1. nullptr when `data` is not in a shared mapping.
    static std::unique_ptr<SharedMemory> alias(void* data, size_t size);

    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory();

    // The memory file (-1 for an alias); valid for the object's lifetime. Whoever shares it dups
    // it. data() is at offset() in it.
    int fd() const { return _fd; }
    uint64_t offset() const { return _offset; }
    uint8_t* data() const { return _data; }
    size_t size() const { return _size; }

  private:
    SharedMemory(int fd, uint8_t* mapping, size_t mappingSize, uint64_t offset, uint8_t* data,
                 size_t size)
        : _fd(fd),
          _mapping(mapping),
          _mappingSize(mappingSize),
          _offset(offset),
          _data(data),
          _size(size) {}

    int _fd;
    // The whole mapping: from the page that holds data() on.
    uint8_t* _mapping;
    size_t _mappingSize;
    uint64_t _offset;
    uint8_t* _data;
    size_t _size;
};

}  // namespace orvane::video
