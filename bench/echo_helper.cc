// echo_helper: the protocol's own limit. It does what every helper must do
// and nothing else: read a request line, cut it at its first space, write
// what is left back with one write (so each reply is flushed at once), and
// go on until end of input. The benchmarks divide each helper's rate by this
// program's, measured side by side on the same corpus.
//
// Deliberately self-contained (read(2), memchr, write(2); no helperkit), so
// that it stays the reference whatever happens to the helpers' own I/O.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

void write_reply(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

int main() {
  std::vector<char> buffer(64 * 1024);
  std::size_t begin = 0;
  std::size_t end = 0;
  for (;;) {
    // Answer every whole line in the buffer, one write each.
    char* newline;
    while ((newline = static_cast<char*>(std::memchr(buffer.data() + begin, '\n', end - begin))) != nullptr) {
      char* line = buffer.data() + begin;
      const std::size_t length = static_cast<std::size_t>(newline - line);
      const void* space = std::memchr(line, ' ', length);
      const std::size_t url = space ? static_cast<std::size_t>(static_cast<const char*>(space) - line) : length;
      line[url] = '\n';  // the reply is the URL and a newline
      write_reply(line, url + 1);
      begin += length + 1;
    }
    // Keep the unfinished line, growing the buffer for a long one.
    std::memmove(buffer.data(), buffer.data() + begin, end - begin);
    end -= begin;
    begin = 0;
    if (end == buffer.size()) {
      buffer.resize(2 * buffer.size());
    }
    const ssize_t n = ::read(STDIN_FILENO, buffer.data() + end, buffer.size() - end);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (end > 0) {  // a last line without a newline
        const void* space = std::memchr(buffer.data(), ' ', end);
        const std::size_t url = space ? static_cast<std::size_t>(static_cast<const char*>(space) - buffer.data()) : end;
        buffer.resize(url + 1);
        buffer[url] = '\n';
        write_reply(buffer.data(), url + 1);
      }
      return 0;
    }
    end += static_cast<std::size_t>(n);
  }
}
