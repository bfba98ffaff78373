/*
 * Moves whole buffers and files through raw descriptors by looping until every byte is done, since
 * one read or write may stop short.
 */
#include "helperkit/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

[[gnu::hot]] bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_file(const std::string& path, std::string* bytes, int* error, std::size_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  const bool read = read_to_end(fd, bytes, error, limit);
  // errno is already saved in *error, so close cannot overwrite it.
  close(fd);
  return read;
}

bool read_to_end(int fd, std::string* bytes, int* error, std::size_t limit) {
  char block[64 * 1024];
  for (std::size_t total = 0;;) {
    const std::size_t room = limit - std::min(limit, total);
    // Asking for one byte past the limit tells a file that just fits from one too long: with limit
    // 10 and 10 bytes read, room is 0 and 1 byte is requested.
    const ssize_t n = read(fd, block, room < sizeof block ? room + 1 : sizeof block);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      *error = errno;
      return false;
    }
    if (n == 0) {
      return true;
    }
    bytes->append(block, static_cast<std::size_t>(n));
    total += static_cast<std::size_t>(n);
    if (total > limit) {
      *error = EFBIG;
      return false;
    }
  }
}
