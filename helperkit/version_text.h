// How every program writes its version text (-v): the legacy programs
// their frozen text, the current-Squid programs their version line and
// then the same text.
#ifndef HELPERKIT_VERSION_TEXT_H_
#define HELPERKIT_VERSION_TEXT_H_

#include <span>
#include <string_view>

// Writes each line and a newline to `fd`, one write per line, so the version
// text reaches a pipe line by line.
void write_version_text(int fd, std::span<const std::string_view> lines);

#endif  // HELPERKIT_VERSION_TEXT_H_
