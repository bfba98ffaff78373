#include "report/log_reader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/test_files.h"

namespace {

using namespace std::string_literals;

struct Read {
  std::vector<std::string> records;
  std::vector<std::uint64_t> lines;
  std::vector<bool> cut;
  std::vector<bool> too_long;
  std::string error;
  std::string warning;
};

// Reads `path` as the program does, in batches of `batch` records.
Read read_all(const std::string& path, std::size_t batch = 3) {
  Read read;
  LogReader reader;
  std::string error;
  if (!reader.open(path, 0, &error)) {
    read.error = error;
    return read;
  }
  std::vector<LogRecord> records(batch);
  while (const std::size_t n = reader.next_batch(records.data(), batch)) {
    for (std::size_t i = 0; i < n; ++i) {
      read.records.emplace_back(records[i].text);
      read.lines.push_back(records[i].line);
      read.cut.push_back(records[i].cut_by_nul);
      read.too_long.push_back(records[i].too_long);
    }
  }
  read.error = reader.error();
  read.warning = reader.warning();
  return read;
}

TEST(LogReader, RecordEnds) {
  TempDir folder;
  const struct {
    std::string bytes;
    std::vector<std::string> records;
    std::vector<std::uint64_t> lines;
    std::vector<bool> cut;
  } cases[] = {
      {"a\nb\n", {"a", "b"}, {1, 2}, {false, false}},
      {"a\nb", {"a", "b"}, {1, 2}, {false, false}},  // no newline at the end
      {"", {}, {}, {}},
      {"\n\n\n", {}, {}, {}},  // empty records are passed over
      {"a\n\nb\n", {"a", "b"}, {1, 3}, {false, false}},
      // a NUL ends a record: what follows it on the line is the next one
      {"cut\0next\n"s, {"cut", "next"}, {1, 1}, {true, false}},
      {"cut\0\nnext\n"s, {"cut", "next"}, {1, 2}, {true, false}},
      {"a\0\0b\0"s, {"a", "b"}, {1, 1}, {true, true}},
      {"x\r\n", {"x\r"}, {1}, {false}},  // a CR stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Read read = read_all(folder.write("log", c.bytes));
    EXPECT_EQ("", read.error);
    EXPECT_EQ(c.records, read.records);
    EXPECT_EQ(c.lines, read.lines);
    EXPECT_EQ(c.cut, read.cut);
  }
}

TEST(LogReader, LongRecords) {
  TempDir folder;
  // Records around the reader's block size and one over its limit.
  const std::string long_record(300 * 1024, 'l');
  const std::string too_long(LogReader::kMaxRecord + 5000, 't');
  const std::string bytes = "a\n" + long_record + "\n" + too_long + "\nb\n" + too_long;
  for (std::size_t batch : {1u, 3u, 256u}) {
    SCOPED_TRACE(batch);
    const Read read = read_all(folder.write("log", bytes), batch);
    EXPECT_EQ("", read.error);
    ASSERT_EQ(5u, read.records.size());
    EXPECT_EQ("a", read.records[0]);
    // (compared as booleans: a failure would print a megabyte)
    EXPECT_TRUE(long_record == read.records[1]);
    EXPECT_TRUE(too_long.substr(0, LogReader::kMaxRecord) == read.records[2]);
    EXPECT_EQ("b", read.records[3]);
    EXPECT_TRUE(too_long.substr(0, LogReader::kMaxRecord) == read.records[4]);
    EXPECT_EQ((std::vector<bool>{false, false, true, false, true}), read.too_long);
    EXPECT_EQ((std::vector<std::uint64_t>{1, 2, 3, 4, 5}), read.lines);
  }
}

TEST(LogReader, Gzip) {
  TempDir folder;
  const std::string bytes = "one\ntwo\0three\n"s;
  const std::vector<std::string> records = {"one", "two", "three"};
  // by content, not by name; several members as concatenated files give
  EXPECT_EQ(records, read_all(write_gzip(folder, "a.gz", bytes)).records);
  EXPECT_EQ(records, read_all(write_gzip(folder, "plain-name", bytes)).records);
  EXPECT_EQ(records, read_all(write_gzip(folder, "m.gz", bytes, 3)).records);
  EXPECT_EQ(records, read_all(folder.write("text.gz", bytes)).records);  // plain text named .gz

  // A truncated gzip file is an error that names it.
  std::string whole =
      read_bytes(write_gzip(folder, "t.gz", std::string(100000, 'x') + "\n"));
  const std::string cut = folder.write("cut.gz", whole.substr(0, whole.size() / 2));
  EXPECT_EQ(cut + ": the compressed data ends too early (a truncated .gz file)",
            read_all(cut).error);
}

TEST(LogReader, GzipDamage) {
  // What zlib finds wrong, and what follows the last member, named by file.
  TempDir folder;
  const std::string gz = read_bytes(write_gzip(folder, "a.gz", "one\ntwo\n"));
  std::string bad_method = gz;
  bad_method[2] = 7;  // not deflate
  const struct {
    std::string name;
    std::string bytes;
    std::vector<std::string> records;
    std::string error;    // after the file's name and ": "
    std::string warning;  // likewise
  } cases[] = {
      {"clean.gz", gz, {"one", "two"}, "", ""},
      {"method.gz", bad_method, {}, "unknown compression method", ""},
      {"garbage.gz", gz + "garbage", {"one", "two"}, "",
       "7 bytes after the last gzip member, not gzip data, ignored"},
      {"zeros.gz", gz + std::string(4096, '\0'), {"one", "two"}, "",
       "4096 bytes after the last gzip member, not gzip data, ignored"},
      {"one-byte.gz", gz + "\x1f", {"one", "two"}, "",
       "1 byte after the last gzip member, not gzip data, ignored"},
      {"two-members.gz", gz + gz, {"one", "two", "one", "two"}, "", ""},
      {"magic-only.gz", "\x1f\x8b", {}, "the compressed data ends too early (a truncated .gz file)",
       ""},
      {"one-byte", "\x1f", {"\x1f"}, "", ""},  // too short to be gzip: plain text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.write(c.name, c.bytes);
    const Read read = read_all(path);
    EXPECT_EQ(c.records, read.records);
    EXPECT_EQ(c.error.empty() ? "" : path + ": " + c.error, read.error);
    EXPECT_EQ(c.warning.empty() ? "" : path + ": " + c.warning, read.warning);
  }
}

TEST(LogReader, OpenErrors) {
  TempDir folder;
  const std::string missing = folder.path() + "/missing.log";
  EXPECT_EQ(missing + ": No such file or directory", read_all(missing).error);
  EXPECT_EQ(folder.path() + ": is a folder, not a log file", read_all(folder.path()).error);
}

}  // namespace
