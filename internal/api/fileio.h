#pragma once
// Plain file access for the routes. Reads at an offset of an open descriptor without moving a shared file
// position, so that the parts of one reply (byte ranges) can be read from
// any thread.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace api {

// pread(2): bytes read, 0 at the end, -1 with errno set on failure.
ssize_t readAt(int fd, char* buf, std::size_t size, std::uint64_t offset);

// fopen(3) of a UTF-8 path in binary mode, for reading or for writing a new
// or truncated file; not inherited by child processes. Null with errno set.
std::FILE* openStdio(const std::string& path, bool write);

}  // namespace api
