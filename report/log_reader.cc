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

constexpr std::size_t kChunk = 256 * 1024;

gzFile as_gz(void* file) {
  return static_cast<gzFile>(file);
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

LogReader::~LogReader() {
  close();
}

void LogReader::close() {
  if (file_ != nullptr) {
    gzclose(as_gz(file_));
    file_ = nullptr;
  }
}

bool LogReader::open(const std::string& path, int stdin_fd, std::string* error) {
  close();
  path_ = path == "-" ? std::string("standard input") : path;
  begin_ = end_ = scanned_ = 0;
  newlines_ = line_ = size_ = 0;
  cut_by_nul_ = too_long_ = skipping_ = eof_ = false;
  error_.clear();

  const int fd = path == "-" ? ::dup(stdin_fd) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = path_ + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    file_id_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      *error = path_ + ": is a folder, not a log file";
      return false;
    }
    if (S_ISREG(st.st_mode)) {
      size_ = static_cast<std::uint64_t>(st.st_size);
    }
  }
  gzFile file = gzdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    *error = path_ + ": out of memory";
    return false;
  }
  gzbuffer(file, kChunk);
  file_ = file;
  return true;
}

std::uint64_t LogReader::position() const {
  if (file_ == nullptr) {
    return 0;
  }
  const z_off_t offset = gzoffset(as_gz(file_));
  return offset < 0 ? 0 : static_cast<std::uint64_t>(offset);
}

bool LogReader::fill() {
  if (eof_ || file_ == nullptr) {
    return false;
  }
  if (buffer_.empty()) {
    buffer_.resize(kMaxRecord + kChunk);
  }
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const std::size_t room = buffer_.size() - end_;
  const int got = gzread(as_gz(file_), buffer_.data() + end_, static_cast<unsigned>(room));
  if (got > 0) {
    end_ += static_cast<std::size_t>(got);
    return true;
  }
  eof_ = true;
  int code = Z_OK;
  const char* message = gzerror(as_gz(file_), &code);
  if (got < 0 || (code != Z_OK && code != Z_STREAM_END)) {
    if (code == Z_ERRNO) {
      error_ = path_ + ": " + std::strerror(errno);
    } else if (code == Z_BUF_ERROR) {
      error_ = path_ + ": the compressed data ends too early (a truncated .gz file)";
    } else {
      error_ = path_ + ": " + (message != nullptr ? message : "read error");
    }
  }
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
  do {
    records[n++] = LogRecord{text, line_, cut_by_nul_, too_long_};
  } while (n < max && !too_long_ && take_held(&text));
  return n;
}
