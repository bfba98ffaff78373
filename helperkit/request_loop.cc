#include "helperkit/request_loop.h"

#include "helperkit/line_io.h"
#include "helperkit/url_toolkit.h"

#include <string>

namespace {

// Replies longer than this give their buffer back once written.
constexpr std::size_t kKeptReplyCapacity = 64 * 1024;

}  // namespace

bool is_version_switch(int argc, const char* const* argv) {
  return argc >= 2 && argv[1][0] == '-' && argv[1][1] == 'v';
}

void write_version_text(int fd, std::span<const std::string_view> lines) {
  for (std::string_view line : lines) {
    write_all(fd, {line, "\n"});
  }
}

void run_request_loop(int in_fd, int out_fd, RewriteStep rewrite) {
  LineReader input(in_fd);
  // Each reply is put together here with its newline and handed to the
  // kernel with one plain write. The buffer is kept from line to line
  // (no allocation per request) and given back after an unusually long one.
  std::string reply_line;
  auto answer = [&](std::string_view reply) {
    reply_line.assign(reply).push_back('\n');
    write_all(out_fd, {reply_line});
    if (reply_line.capacity() > kKeptReplyCapacity) {
      std::string().swap(reply_line);
    }
  };
  std::string_view line;
  while (input.next(&line)) {
    const std::string_view url = request_url(line);
    // The domain is computed for every line, as the chain receives it; the
    // gate itself does not need it.
    const std::string_view domain = get_domain(url);
    if (url.starts_with("https://") || url.starts_with("ftp://")) {
      answer(url);
      continue;
    }
    if (!url.starts_with("http://")) {
      // Not a URL this helper serves: answer it as it is and stop reading.
      answer(url);
      return;
    }
    const Rewrite result = rewrite(url, domain);
    // One write per reply: it reaches the proxy before the next line is read.
    answer(result.changed ? std::string_view(result.reply) : url);
  }
}
