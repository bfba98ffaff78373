// Line input and reply output on raw file descriptors.
//
// The helpers read request lines from the proxy and write reply lines back
// with as few system calls as the protocol allows: input is read in large
// blocks and split into lines in memory; a reply is handed to the kernel with
// one write. Lines have no length limit: a buffer grows to hold the longest
// line seen and is given back after it (give_back_if_grown), so memory
// stays proportional to one line.
#ifndef HELPERKIT_LINE_IO_H_
#define HELPERKIT_LINE_IO_H_

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // Reads the next line, without its newline, into `line`; the view is
  // valid until the next call. A last line that has bytes but no newline
  // counts as a line. Returns false at end of input or on a read error,
  // with nothing more to give.
  bool next(std::string_view* line) {
    // Inline for the common case: the next line is already in memory.
    return take_line(line) || next_after_reading(line);
  }

  // True when a whole line (or the unterminated last line after end of
  // input) is already in memory, so that next() will not wait for input.
  bool line_ready() const;

 private:
  bool fill();
  // Hands out the next line if its newline is in memory; otherwise notes
  // that every byte held was looked at.
  bool take_line(std::string_view* line) {
    const char* start = buffer_.data() + begin_;
    const std::size_t held = end_ - begin_;
    if (held > scanned_) {
      if (const void* newline = std::memchr(start + scanned_, '\n', held - scanned_)) {
        const auto length = static_cast<std::size_t>(static_cast<const char*>(newline) - start);
        *line = std::string_view(start, length);
        begin_ += length + 1;
        scanned_ = 0;
        return true;
      }
      scanned_ = held;
    }
    return false;
  }
  // next() once every byte held is known to hold no newline.
  bool next_after_reading(std::string_view* line);

  int fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // first byte not yet handed out
  std::size_t end_ = 0;    // one past the last byte read
  std::size_t scanned_ = 0;  // bytes from begin_ known to hold no newline
  bool eof_ = false;
};

// The one rule for memory that a long line made a buffer grow to: once the
// line is done, a buffer of more than kKeptCapacity bytes that holds less
// than a quarter of that is given back (released, or cut to an ordinary
// size). Buffers of ordinary lines are kept from line to line.
inline constexpr std::size_t kKeptCapacity = 256 * 1024;
inline bool should_give_back(std::size_t capacity, std::size_t in_use) {
  return capacity > kKeptCapacity && in_use < kKeptCapacity / 4;
}

// Releases `*text`'s memory when should_give_back says so; keeps its
// content either way.
inline void give_back_if_grown(std::string* text) {
  if (should_give_back(text->capacity(), text->size())) {
    std::string(*text).swap(*text);
  }
}

// Collects replies and writes them out together on flush() (write_all,
// helperkit/file_io.h). For the programs that may answer several buffered
// requests at once.
class ReplyBuffer {
 public:
  explicit ReplyBuffer(int fd) : fd_(fd) {}
  ~ReplyBuffer() { flush(); }
  ReplyBuffer(const ReplyBuffer&) = delete;
  ReplyBuffer& operator=(const ReplyBuffer&) = delete;

  std::string& text() { return pending_; }
  void flush();

 private:
  int fd_;
  std::string pending_;
};

#endif  // HELPERKIT_LINE_IO_H_
