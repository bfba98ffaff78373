/*
 * Turns the bytes of a file or of standard input into records that are views into one buffer.
 * next() first asks take_held() for a record already in memory and calls fill() when there is
 * none; fill() moves the unread bytes to the front and adds more, straight from read(2) or, for
 * gzip data, through read_raw() and inflate_more(). These steps share begin_, end_ and scanned_,
 * which mark the unread and the searched part of the buffer. open() must come first; later
 * failures are kept in error_ and end the reading.
 */
#include "report/log_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <bit>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The buffer is kMaxRecord plus this, 1,310,720 bytes. next() calls fill() with fewer than
// kMaxRecord bytes held, so a plain read has more than kChunk bytes of room and a result of 0
// means the end of the file, not a full buffer.
constexpr std::size_t kChunk = 256 * 1024;

// read(2) that retries when interrupted; -1 on an error.
ssize_t read_some(int fd, void* to, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, to, n);
    if (got >= 0 || errno != EINTR) {
      return got;
    }
  }
}

bool is_gzip_start(const unsigned char* bytes) {
  return bytes[0] == 0x1f && bytes[1] == 0x8b;
}

// The first newline or NUL byte of [from, from + n), or null: one pass,
// sixteen bytes at a time.
char* find_record_end(char* from, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const int ends = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, newline), _mm_cmpeq_epi8(bytes, zero)));
    if (ends != 0) {
      // Bit k of ends stands for byte i + k: matches at 3 and 9 give 0x208, whose lowest set bit,
      // 3, is the first.
      return from + i + std::countr_zero(static_cast<unsigned>(ends));
    }
  }
#endif
  for (; i < n; ++i) {
    if (from[i] == '\n' || from[i] == '\0') {
      return from + i;
    }
  }
  return nullptr;
}

}  // namespace

struct LogReader::Inflater {
  z_stream stream{};
  std::vector<unsigned char> input = std::vector<unsigned char>(kChunk);
  bool member_done = false;                       // the last member read ended; no other began yet
  Inflater() { inflateInit2(&stream, 15 + 16); }  // gzip members only
  ~Inflater() { inflateEnd(&stream); }
};

// Defined here, as the destructor is, because unique_ptr needs the full type of Inflater to
// destroy one.
LogReader::LogReader() = default;

LogReader::~LogReader() {
  close();
}

void LogReader::close() {
  inflater_.reset();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool LogReader::open(const std::string& path, int stdin_fd, std::string* error) {
  close();
  path_ = path == "-" ? std::string("standard input") : path;
  begin_ = end_ = scanned_ = 0;
  newlines_ = line_ = size_ = raw_read_ = 0;
  cut_by_nul_ = too_long_ = skipping_ = eof_ = false;
  error_.clear();
  warning_.clear();

  const int fd = path == "-" ? ::dup(stdin_fd) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = path_ + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    file_id_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    // Opening a folder for reading succeeds, so it must be caught here; fd_ is not set yet, so
    // this path closes fd itself.
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      *error = path_ + ": is a folder, not a log file";
      return false;
    }
    if (S_ISREG(st.st_mode)) {
      size_ = static_cast<std::uint64_t>(st.st_size);
    }
  }
  fd_ = fd;
  return true;
}

std::uint64_t LogReader::position() const {
  return raw_read_;
}

bool LogReader::read_raw() {
  z_stream& z = inflater_->stream;
  std::vector<unsigned char>& input = inflater_->input;
  // Callers come with at most one byte left over; it goes to the front so that a gzip start split
  // between two reads ends up side by side.
  if (z.avail_in > 0 && z.next_in != input.data()) {
    std::memmove(input.data(), z.next_in, z.avail_in);
  }
  z.next_in = input.data();
  const ssize_t got = read_some(fd_, input.data() + z.avail_in, input.size() - z.avail_in);
  if (got < 0) {
    error_ = path_ + ": " + std::strerror(errno);
    return false;
  }
  raw_read_ += static_cast<std::uint64_t>(got);
  z.avail_in += static_cast<uInt>(got);
  return got > 0;
}

void LogReader::pass_over_rest(std::size_t held) {
  // The bytes held are in input, which the reads below overwrite, so the caller sets avail_in to 0
  // afterwards. With 12 held and 500 more read, the warning says 512 bytes.
  std::uint64_t ignored = held;
  std::vector<unsigned char>& input = inflater_->input;
  for (;;) {
    const ssize_t got = read_some(fd_, input.data(), input.size());
    if (got <= 0) {
      if (got < 0) {
        error_ = path_ + ": " + std::strerror(errno);
      }
      break;
    }
    raw_read_ += static_cast<std::uint64_t>(got);
    ignored += static_cast<std::uint64_t>(got);
  }
  warning_ = path_ + ": " + std::to_string(ignored) + (ignored == 1 ? " byte" : " bytes") +
             " after the last gzip member, not gzip data, ignored";
}

bool LogReader::inflate_more() {
  z_stream& z = inflater_->stream;
  for (;;) {
    if (inflater_->member_done) {
      // Another member, or the end, or bytes that are neither.
      while (z.avail_in < 2 && read_raw()) {
      }
      if (!error_.empty()) {
        return false;
      }
      if (z.avail_in == 0) {
        return false;  // the end
      }
      if (z.avail_in < 2 || !is_gzip_start(z.next_in)) {
        pass_over_rest(z.avail_in);
        z.avail_in = 0;
        return false;
      }
      inflateReset(&z);
      inflater_->member_done = false;
    }
    // A member is still unfinished here, so the end of the file is an error, unlike the end
    // between members above.
    if (z.avail_in == 0 && !read_raw()) {
      if (error_.empty()) {
        error_ = path_ + ": the compressed data ends too early (a truncated .gz file)";
      }
      return false;
    }
    z.next_out = reinterpret_cast<Bytef*>(buffer_.data() + end_);
    z.avail_out = static_cast<uInt>(buffer_.size() - end_);
    const int code = inflate(&z, Z_NO_FLUSH);
    const std::size_t made = buffer_.size() - end_ - z.avail_out;
    end_ += made;
    if (code == Z_STREAM_END) {
      inflater_->member_done = true;
    } else if (code != Z_OK && code != Z_BUF_ERROR) {
      error_ = path_ + ": " +
               (z.msg != nullptr      ? z.msg
                : code == Z_MEM_ERROR ? "out of memory"
                                      : "bad gzip data");
      return false;
    }
    // A call can make no output, as when the input held just a header or an empty member; then the
    // loop goes on.
    if (made > 0) {
      return true;
    }
  }
}

bool LogReader::fill() {
  if (eof_ || fd_ < 0) {
    return false;
  }
  if (buffer_.empty()) {
    buffer_.resize(kMaxRecord + kChunk);
    // The first bytes tell a gzip file from a plain one.
    inflater_ = std::make_unique<Inflater>();
    while (inflater_->stream.avail_in < 2 && read_raw()) {
    }
    z_stream& z = inflater_->stream;
    if (!error_.empty()) {
      eof_ = true;
      return false;
    }
    // The test bytes were read into the inflater's input, so a plain file's must be copied out
    // before the inflater goes. An empty file falls through to the read below, which finds the
    // end.
    if (z.avail_in < 2 || !is_gzip_start(z.next_in)) {
      std::memcpy(buffer_.data(), z.next_in, z.avail_in);
      end_ = z.avail_in;
      inflater_.reset();
      if (end_ > 0) {
        return true;
      }
    }
  }
  // The move keeps scanned_ right, as it counts from begin_, but not the views handed out before.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (inflater_ != nullptr) {
    if (inflate_more()) {
      return true;
    }
    eof_ = true;
    return false;
  }
  const ssize_t got = read_some(fd_, buffer_.data() + end_, buffer_.size() - end_);
  if (got > 0) {
    raw_read_ += static_cast<std::uint64_t>(got);
    end_ += static_cast<std::size_t>(got);
    return true;
  }
  if (got < 0) {
    error_ = path_ + ": " + std::strerror(errno);
  }
  eof_ = true;
  return false;
}

bool LogReader::take_held(std::string_view* record) {
  for (;;) {
    char* const start = buffer_.data() + begin_;
    const std::size_t held = end_ - begin_;
    if (held <= scanned_) {
      return false;
    }
    char* const end_byte = find_record_end(start + scanned_, held - scanned_);
    if (end_byte == nullptr) {
      scanned_ = held;
      return false;
    }
    const auto length = static_cast<std::size_t>(end_byte - start);
    const bool was_skipping = skipping_;
    skipping_ = false;
    line_ = newlines_ + 1;
    cut_by_nul_ = *end_byte == '\0';
    too_long_ = false;
    if (!cut_by_nul_) {
      ++newlines_;
    }
    begin_ += length + 1;
    scanned_ = 0;
    if (length == 0 || was_skipping) {
      continue;
    }
    // An end byte can turn up past the limit, since the buffer holds more than kMaxRecord; begin_
    // is already beyond it, so nothing is left to skip.
    too_long_ = length > kMaxRecord;
    *record = std::string_view(start, too_long_ ? kMaxRecord : length);
    return true;
  }
}

bool LogReader::next(std::string_view* record) {
  for (;;) {
    if (take_held(record)) {
      return true;
    }
    const std::size_t held = end_ - begin_;
    if (held >= kMaxRecord || (skipping_ && held > 0)) {
      // No end within the limit: hand out the start, pass over the rest.
      char* const start = buffer_.data() + begin_;
      // The first pass hands out the start; later ones drop what is held until take_held() finds
      // the end byte. The dropped bytes were searched and hold no newline, so newlines_ stays
      // right.
      const bool first_part = !skipping_;
      skipping_ = true;
      begin_ = end_;
      scanned_ = 0;
      if (first_part) {
        line_ = newlines_ + 1;
        cut_by_nul_ = false;
        too_long_ = true;
        *record = std::string_view(start, kMaxRecord);
        return true;
      }
      continue;
    }
    if (!fill()) {
      // A last record without an end byte still counts.
      if (end_ > begin_ && !skipping_) {
        line_ = newlines_ + 1;
        cut_by_nul_ = too_long_ = false;
        *record = std::string_view(buffer_.data() + begin_, end_ - begin_);
        begin_ = end_;
        scanned_ = 0;
        return true;
      }
      begin_ = end_;
      return false;
    }
  }
}

std::size_t LogReader::next_batch(LogRecord* records, std::size_t max) {
  std::size_t n = 0;
  std::string_view text;
  if (max == 0 || !next(&text)) {
    return 0;
  }
  // Just the first record comes from next(), which may move the buffer; take_held() moves nothing,
  // so the earlier views stay valid. The line and flags are copied at once, as the next record
  // overwrites them.
  do {
    records[n++] = LogRecord{text, line_, cut_by_nul_, too_long_};
  } while (n < max && !too_long_ && take_held(&text));
  return n;
}
