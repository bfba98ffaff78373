#include "helperkit/line_io.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

// A file descriptor that reads back `bytes`.
int input_of(const std::string& bytes) {
  const int fd = memfd_create("input", 0);
  EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
  lseek(fd, 0, SEEK_SET);
  return fd;
}

std::vector<std::string> lines_of(const std::string& bytes) {
  const int fd = input_of(bytes);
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
  EXPECT_FALSE(reader.line_ready());
  ASSERT_EQ(5, write(fds[1], "a\nb\nc", 5));
  std::string_view line;
  ASSERT_TRUE(reader.next(&line));
  EXPECT_EQ("a", line);
  EXPECT_TRUE(reader.line_ready());  // "b\n" is already buffered
  ASSERT_TRUE(reader.next(&line));
  EXPECT_EQ("b", line);
  EXPECT_FALSE(reader.line_ready());  // "c" still waits for its newline
  close(fds[1]);
  ASSERT_TRUE(reader.next(&line));
  EXPECT_EQ("c", line);
  EXPECT_FALSE(reader.next(&line));
  close(fds[0]);
}

// terminated() writes "\n" right after a prefix of the line, in the buffer:
// after a space, over the line's own newline, or after the last line (also
// one that ends exactly where a read block ends).
TEST(LineReader, TerminatedPrefixInPlace) {
  struct Case {
    std::string input;
    std::vector<std::string> want;  // each line's first word with "\n"
  };
  const std::string block(64 * 1024, 'x');
  const Case cases[] = {
      {"http://a/ 10.0.0.1/- - GET\nhttp://b/\n", {"http://a/\n", "http://b/\n"}},
      {"last line", {"last\n"}},
      {"word", {"word\n"}},
      {" lead\n", {"\n"}},
      {block, {block + "\n"}},
      {block.substr(1), {block.substr(1) + "\n"}},
      {block + "\n" + block + " x", {block + "\n", block + "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    const int fd = input_of(c.input);
    LineReader reader(fd);
    std::vector<std::string> got;
    std::string_view line;
    while (reader.next(&line)) {
      got.emplace_back(reader.terminated(line.substr(0, line.find(' '))));
    }
    close(fd);
    EXPECT_EQ(c.want, got);
  }
}

TEST(WriteAll, WritesEveryPartInOrder) {
  const int fd = memfd_create("output", 0);
  write_all(fd, {"ab", "", "c", "\n"});
  ReplyBuffer buffer(fd);
  buffer.text() += "d\n";
  buffer.flush();
  std::string got(16, '\0');
  got.resize(static_cast<std::size_t>(pread(fd, got.data(), got.size(), 0)));
  EXPECT_EQ("abc\nd\n", got);
  close(fd);
}

}  // namespace
