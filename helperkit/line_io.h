// Line input and reply output on raw file descriptors.
//
// The helpers read request lines from the proxy and write reply lines back
// with as few system calls as the protocol allows: input is read in large
// blocks and split into lines in memory; a reply is handed to the kernel with
// one write. Lines have no length limit: the input buffer grows to hold the
// longest line seen and shrinks again after it, so memory stays proportional
// to one line.
#ifndef HELPERKIT_LINE_IO_H_
#define HELPERKIT_LINE_IO_H_

#include <cstddef>
#include <cstring>
#include <initializer_list>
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

  // Returns `part` with a newline after it, made in place: the byte that
  // follows `part` in the input buffer (a space, the line's own newline, or
  // a spare byte after the last line) is overwritten with "\n". A reply that
  // is the start of its request line so needs no copy. The view is valid
  // until the next call to next().
  // REQUIRES: `part` is a prefix of the line that next() returned last.
  std::string_view terminated(std::string_view part) {
    const auto offset = static_cast<std::size_t>(part.data() - buffer_.data());
    buffer_[offset + part.size()] = '\n';
    return std::string_view(buffer_.data() + offset, part.size() + 1);
  }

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

// Writes `parts` (at most eight) to `fd` in order, as one write where the kernel takes it
// all, retrying after partial writes and interrupts. Write errors are not
// reported: a helper whose proxy has gone has nobody to report to.
void write_all(int fd, std::initializer_list<std::string_view> parts);

// The same for one text (every reply): a plain write.
void write_text(int fd, std::string_view text);

// Collects replies and writes them out together on flush(). For the
// programs that may answer several buffered requests at once.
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
