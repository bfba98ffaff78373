/*
 * Checks line splitting, full writes and the release of memory that a long line made a buffer grow
 * to. The splitting tests drain a LineReader through lines_of and compare the whole list. The pipe
 * test steps one reader by hand, to see what is buffered between calls.
 */
#include "helperkit/line_io.h"

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helperkit/file_io.h"
#include "testing/memory_file.h"

using namespace std::string_literals;

namespace {

// Copies each line, since the reader's view is valid only until the next call.
std::vector<std::string> lines_of(const std::string& bytes) {
  const int fd = memory_file(bytes);
  LineReader reader(fd);
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.next(&line)) {
    lines.emplace_back(line);
  }
  close(fd);
  return lines;
}

TEST(LineReader, SplitsAtNewlinesOnly) {
  struct Case {
    std::string input;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nb\n", {"a", "b"}},
      // a last line without a newline counts
      {"a\nb", {"a", "b"}},
      // CR, tabs and NUL bytes are ordinary bytes
      {"a\r\n\tb\0c\n"s, {"a\r", "\tb\0c"s}},
      {"\n\n", {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.want, lines_of(c.input));
  }
}

// Each long line outgrows the first 64 KiB buffer several times, and the second one also ends
// without a newline.
TEST(LineReader, LinesLongerThanAnyBuffer) {
  const std::string long_line(5 * 1024 * 1024 + 17, 'x');
  const std::string input = "short\n" + long_line + "\nafter\n" + long_line;
  const std::vector<std::string> want = {"short", long_line, "after", long_line};
  EXPECT_EQ(want, lines_of(input));
}

TEST(LineReader, LineReadyOnlyForWholeLines) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  LineReader reader(fds[0]);
  // line_ready looks only at memory and never reads, so it is false before the first next.
  EXPECT_FALSE(reader.line_ready());
  ASSERT_EQ(5, write(fds[1], "a\nb\nc", 5));
  std::string_view line;
  ASSERT_TRUE(reader.next(&line));
  EXPECT_EQ("a", line);
  EXPECT_TRUE(reader.line_ready());  // "b\n" is already buffered
  ASSERT_TRUE(reader.next(&line));
  EXPECT_EQ("b", line);
  EXPECT_FALSE(reader.line_ready());  // "c" still waits for its newline
  // Without this close, next would block waiting for more input after "c".
  close(fds[1]);
  ASSERT_TRUE(reader.next(&line));
  EXPECT_EQ("c", line);
  EXPECT_FALSE(reader.next(&line));
  close(fds[0]);
}

TEST(WriteAll, WritesEveryByteInOrder) {
  const int fd = memory_file();
  EXPECT_TRUE(write_all(fd, "ab\0c\n"s));
  // Flushed by hand below, so the destructor, which runs after close(fd), has nothing left to
  // write.
  ReplyBuffer buffer(fd);
  buffer.text() += "d\n";
  buffer.flush();
  EXPECT_EQ("ab\0c\nd\n"s, memory_file_contents(fd));
  close(fd);
}

// One rule for memory grown by a long line: past kKeptCapacity, and with
// less than a quarter of that still in use, it is given back.
TEST(GiveBack, OnlyBuffersGrownByALongLine) {
  struct Case {
    std::size_t capacity;
    std::size_t in_use;
    bool give_back;
  };
  // A quarter of kKeptCapacity is 65536: with 65535 bytes in use the buffer is given back, with
  // 65536 it is kept.
  const Case cases[] = {
      {64 * 1024, 0, false},
      {kKeptCapacity, 0, false},
      {kKeptCapacity + 1, 0, true},
      {kKeptCapacity + 1, kKeptCapacity / 4 - 1, true},
      {kKeptCapacity + 1, kKeptCapacity / 4, false},
      {8 * kKeptCapacity, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.capacity) + " " + std::to_string(c.in_use));
    EXPECT_EQ(c.give_back, should_give_back(c.capacity, c.in_use));
  }
  std::string text(4 * kKeptCapacity, 'x');
  // Shortening leaves the capacity as it was, so only the next call can release it.
  text.resize(10);
  give_back_if_grown(&text);
  EXPECT_EQ("xxxxxxxxxx", text);
  EXPECT_LE(text.capacity(), kKeptCapacity);
  std::string ordinary(1000, 'y');
  const char* before = ordinary.data();
  ordinary.clear();
  give_back_if_grown(&ordinary);
  EXPECT_EQ(before, ordinary.data());  // kept for the next line
}

}  // namespace
