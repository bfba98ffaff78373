#include "helperkit/squid27_loop.h"

#include <string>
#include <utility>

#include "helperkit/file_io.h"
#include "helperkit/line_io.h"

bool is_version_switch(int argc, const char* const* argv) {
  return argc >= 2 && argv[1][0] == '-' && argv[1][1] == 'v';
}

[[gnu::hot]] void run_squid27_loop(int in_fd, int out_fd, const RewriteChain& chain) {
  LineReader input(in_fd);
  // The chain's last result: its reply's memory serves every request, and
  // every reply (the chain's, or the request URL) is made there with its
  // newline, then handed to the kernel with one plain write.
  Rewrite result;
  std::string_view line;
  while (input.next(&line)) {
    const std::string_view url = request_url(line);
    // The scheme gate: "https://" and "ftp://" pass unchanged and the run
    // goes on; anything else but "http://" is answered unchanged and ends
    // the run.
    const bool passes = url.starts_with("https://") || url.starts_with("ftp://");
    const bool stops = !passes && !url.starts_with("http://");
    if (passes || stops) {
      result.changed = false;
    } else {
      result = chain.rewrite(url, std::move(result.reply));
    }
    std::string& reply = result.reply;
    if (!result.changed) {
      reply.clear();
      reply.append(url);
    }
    reply.push_back('\n');
    // One write per reply: it reaches the proxy before the next line is read.
    write_all(out_fd, reply);
    give_back_if_grown(&reply);
    if (stops) {
      return;
    }
  }
}
