// Bytes shown to a human reader (a -d line, --explain, a problem in a rule
// file, a report's message): every byte of a request can reach these texts,
// and none of them may break a line or hide what it stands for.
#ifndef HELPERKIT_VISIBLE_BYTES_H_
#define HELPERKIT_VISIBLE_BYTES_H_

#include <string>
#include <string_view>

// Appends `bytes` for a human reader: "\\" for a backslash, "\t", "\r" and
// "\xHH" for the other bytes below 0x20 and 0x7F; every other byte as it is.
//   append_visible("a\tb\x01", out) appends  a\tb\x01  (as printed)
void append_visible(std::string_view bytes, std::string* out);

#endif  // HELPERKIT_VISIBLE_BYTES_H_
