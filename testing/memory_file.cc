/*
 * Fills a memfd through write_all for a reader to consume, and reads a written one back whole by
 * its length.
 */
#include "testing/memory_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "helperkit/file_io.h"

int memory_file(std::string_view bytes) {
  const int fd = memfd_create("memory_file", MFD_CLOEXEC);
  if (fd < 0) {
    std::abort();
  }
  if (!write_all(fd, bytes)) {
    std::abort();
  }
  // Writing left the offset at the end, where a reader would meet end of file at once.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string memory_file_contents(int fd) {
  const off_t length = lseek(fd, 0, SEEK_END);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  if (pread(fd, bytes.data(), bytes.size(), 0) != length) {
    std::abort();
  }
  return bytes;
}
