#include "helperkit/line_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "helperkit/file_io.h"

namespace {

// Large enough that a pipe's worth of pipelined requests is read at once.
constexpr std::size_t kReadBlock = 64 * 1024;

}  // namespace

bool LineReader::line_ready() const {
  if (begin_ == end_) {
    return false;
  }
  if (eof_) {
    return true;
  }
  return std::memchr(buffer_.data() + begin_ + scanned_, '\n', end_ - begin_ - scanned_) != nullptr;
}

bool LineReader::fill() {
  if (eof_) {
    return false;
  }
  // Move what is left to the front, then make room for another block. A
  // buffer grown for a long line is given back once that line is done.
  const std::size_t held = end_ - begin_;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, held);
    begin_ = 0;
    end_ = held;
  }
  if (should_give_back(buffer_.size(), held)) {
    std::vector<char> smaller(held + kReadBlock);
    std::memcpy(smaller.data(), buffer_.data(), held);
    buffer_.swap(smaller);
  }
  if (buffer_.size() - end_ < kReadBlock) {
    std::vector<char> bigger(std::max(2 * buffer_.size(), end_ + kReadBlock));
    if (end_ > 0) {  // the first buffer has no data (nor a data pointer) to copy
      std::memcpy(bigger.data(), buffer_.data(), end_);
    }
    buffer_.swap(bigger);
  }
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    eof_ = true;  // end of input, or a read error: the same normal end
    return false;
  }
}

bool LineReader::next_after_reading(std::string_view* line) {
  while (fill()) {
    if (take_line(line)) {
      return true;
    }
  }
  if (end_ > begin_) {
    // The last line, without a newline.
    *line = std::string_view(buffer_.data() + begin_, end_ - begin_);
    begin_ = end_;
    scanned_ = 0;
    return true;
  }
  return false;
}

void ReplyBuffer::flush() {
  if (!pending_.empty()) {
    write_all(fd_, pending_);
    pending_.clear();
    give_back_if_grown(&pending_);
  }
}
