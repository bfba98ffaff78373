// Reads access.log files record by record: plain text or gzip-compressed
// (told apart by gzip's magic bytes, not by the name), from a file or from
// standard input. A gzip file may hold several members one after the other
// (as `cat a.gz b.gz` makes); bytes after the last member that do not begin
// another are passed over, and warning() says how many.
//
// A record ends at a newline or at a NUL byte: Squid cuts an access.log
// record that would be longer than 8,191 bytes there and ends it with a NUL,
// so a NUL-ended record is a cut one, and whatever follows the NUL is the
// next record. Empty records (two ends in a row) are passed over. A record
// longer than kMaxRecord bytes is handed out as its first kMaxRecord bytes,
// marked too long, and the rest of it is passed over, so memory stays
// bounded whatever the input holds.
#ifndef REPORT_LOG_READER_H_
#define REPORT_LOG_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One record with where it was.
struct LogRecord {
  std::string_view text;    // without the byte that ended it
  std::uint64_t line = 0;   // its line number (from 1): newlines before it, plus one
  bool cut_by_nul = false;  // it ended with a NUL
  bool too_long = false;    // it was cut to kMaxRecord
};

class LogReader {
 public:
  static constexpr std::size_t kMaxRecord = 1 << 20;

  LogReader();
  ~LogReader();
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  // Opens `path` ("-": a copy of `stdin_fd`, which stays open). Returns
  // false, with a message that names the file in `error`, when it cannot be
  // opened or is a folder. Nothing is read yet: a named pipe stays open
  // from here to its end, so its writer is never cut off.
  bool open(const std::string& path, int stdin_fd, std::string* error);

  // The device and inode of the open file, which tell whether two names
  // (or standard input) are the same file.
  std::pair<std::uint64_t, std::uint64_t> file_id() const { return file_id_; }

  // The next non-empty record, without the byte that ended it; the view is
  // valid until the next call. Returns false at the end of the file and on
  // a read error (then error() is not empty).
  bool next(std::string_view* record);

  // Up to `max` records at once (at least one unless the file is done):
  // the next one, and those after it that are already in memory. The views
  // are valid until the next call.
  std::size_t next_batch(LogRecord* records, std::size_t max);

  std::uint64_t line() const { return line_; }         // of the last record (from 1)
  bool cut_by_nul() const { return cut_by_nul_; }      // it ended with a NUL
  bool too_long() const { return too_long_; }          // it was cut to kMaxRecord
  const std::string& error() const { return error_; }  // names the file
  // Once the file is read: what was passed over in it ("FILE: 512 bytes
  // after the last gzip member, not gzip data, ignored"); empty when nothing
  // was.
  const std::string& warning() const { return warning_; }
  // Bytes of the file read so far (compressed bytes for a gzip file) and
  // its size (0 when unknown, as for a pipe), for progress.
  std::uint64_t position() const;
  std::uint64_t size() const { return size_; }

  void close();

 private:
  bool fill();                               // reads more; false at end of file or on error
  bool take_held(std::string_view* record);  // the next record if it is in memory

  bool read_raw();      // more compressed bytes into the input; false at end of file
  bool inflate_more();  // decompresses into the buffer; false when nothing more comes
  void pass_over_rest(std::size_t held);  // counts what follows the last member

  int fd_ = -1;
  struct Inflater;                      // zlib's stream and its input
  std::unique_ptr<Inflater> inflater_;  // null for a plain file
  std::string path_;
  std::uint64_t raw_read_ = 0;  // bytes read from the file
  std::vector<char> buffer_;
  std::size_t begin_ = 0;       // first byte not handed out
  std::size_t end_ = 0;         // one past the last byte read
  std::size_t scanned_ = 0;     // bytes from begin_ known to hold no record end
  std::uint64_t newlines_ = 0;  // newlines before begin_
  std::uint64_t line_ = 0;
  std::uint64_t size_ = 0;
  std::pair<std::uint64_t, std::uint64_t> file_id_;
  bool cut_by_nul_ = false;
  bool too_long_ = false;
  bool skipping_ = false;  // inside the rest of a too long record
  bool eof_ = false;
  std::string error_;
  std::string warning_;
};

#endif  // REPORT_LOG_READER_H_
