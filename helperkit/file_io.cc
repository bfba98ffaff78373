#include "helperkit/file_io.h"

#include <fcntl.h>
#include <unistd.h>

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

bool read_file(const std::string& path, std::string* bytes, int* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  char block[64 * 1024];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      *error = errno;
      close(fd);
      return false;
    }
    if (n == 0) {
      break;
    }
    bytes->append(block, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}
