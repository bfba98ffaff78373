// Whole files and whole buffers on raw file descriptors: reading a file
// into memory (a rule file, a report's input), and writing all of a buffer
// (a reply, a version text, a message) however the kernel splits it.
#ifndef HELPERKIT_FILE_IO_H_
#define HELPERKIT_FILE_IO_H_

#include <cstddef>
#include <string>
#include <string_view>

// Writes all of `bytes` to `fd`, with one plain write where the kernel
// takes it all, retrying after partial writes and interrupts. Returns false
// on a write error, with the rest unwritten. The helpers ignore it: a
// helper whose proxy has gone has nobody to report to.
bool write_all(int fd, std::string_view bytes);

// Appends the whole of file `path` to `*bytes`; false, with errno's value in
// `*error`, when it cannot be opened or read, or with EFBIG when it holds
// more than `limit` bytes (at most `limit` + 1 of them are read: a device
// such as /dev/zero ends there too).
bool read_file(const std::string& path, std::string* bytes, int* error,
               std::size_t limit = static_cast<std::size_t>(-1));

// read_file() on an open descriptor: appends what `fd` gives until its end,
// or until more than `limit` bytes came (EFBIG; `limit` + 1 of them are
// appended, and the rest can be read by another call).
bool read_to_end(int fd, std::string* bytes, int* error,
                 std::size_t limit = static_cast<std::size_t>(-1));

#endif  // HELPERKIT_FILE_IO_H_
