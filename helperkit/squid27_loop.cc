#include "helperkit/squid27_loop.h"

#include "helperkit/line_io.h"
#include "helperkit/url_toolkit.h"

bool is_version_switch(int argc, const char* const* argv) {
  return argc >= 2 && argv[1][0] == '-' && argv[1][1] == 'v';
}

void write_version_text(int fd, std::span<const std::string_view> lines) {
  for (std::string_view line : lines) {
    write_all(fd, {line, "\n"});
  }
}

[[gnu::hot]] void run_squid27_loop(int in_fd, int out_fd, RewriteStep rewrite) {
  LineReader input(in_fd);
  // Each reply goes to the kernel with its newline in one plain write. A
  // reply that is the request URL gets its newline in place, in the input
  // buffer (no copy, no allocation); a rewritten one at the end of its own
  // text.
  auto answer = [&](std::string_view url) { write_text(out_fd, input.terminated(url)); };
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
    Rewrite result = rewrite(url, domain);
    // One write per reply: it reaches the proxy before the next line is read.
    if (result.changed) {
      result.reply.push_back('\n');
      write_text(out_fd, result.reply);
    } else {
      answer(url);
    }
  }
}
