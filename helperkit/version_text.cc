/*
 * Reuses one buffer to join each line with its newline before handing it to write_all.
 */
#include "helperkit/version_text.h"

#include <string>

#include "helperkit/file_io.h"

void write_version_text(int fd, std::span<const std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text.assign(line).push_back('\n');
    write_all(fd, text);
  }
}
