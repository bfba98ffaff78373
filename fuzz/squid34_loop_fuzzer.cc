// Fuzz target: the current-Squid loops of vandrel-storeid and
// brenvik-rewrite (helperkit/squid34_protocol.h), fed arbitrary bytes through
// in-memory files as their standard input.
//
// The input is expanded first (expand_input, fuzz_support.h). For every
// input and both programs, the loop's output must equal what the protocol
// demands, computed here from the protocol alone, line by line:
//   - lines end at "\n"; a last line without one counts; the loop never
//     stops before the end of input: one reply line per request line, in
//     order;
//   - a reply is [channel-ID " "] "ERR", or [channel-ID " "] "OK " KEY
//     "=\"" VALUE "\"" [" rule_=" RULE], VALUE quoted with "\\" and "\"";
//   - OK exactly when the URL (the token after the channel-ID) is "http://"
//     and the chain changed it, or "https://" and the chain changed its
//     "http://" twin, and the value holds no NUL;
//   - a value longer than the program's limit is ERR (vandrel-storeid) or
//     OK under "status=307 url" (brenvik-rewrite, a redirect);
//   - nothing is written to standard error (no -d).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "helperkit/squid34_protocol.h"
#include "safesearch/brenvik_rewrite.h"
#include "safesearch/safesearch_chain.h"
#include "storekey/store_key_chain.h"
#include "storekey/vandrel_storeid.h"

namespace {

struct Program {
  const char* name;
  const Squid34Program& program;
  std::string_view key;  // the reply's key
  const RewriteChain& chain;
  bool https_stays;      // an https URL's changed reply keeps "https://"
  std::size_t limit;     // the longest value
  std::string_view over_limit_key;  // a longer value's key; "": ERR
};

std::string_view channel_of(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] >= '0' && line[n] <= '9') {
    ++n;
  }
  return n > 0 && n < line.size() && line[n] == ' ' ? line.substr(0, n) : std::string_view();
}

// The reply line that the protocol demands for one request line.
std::string expected_reply(const Program& program, std::string_view line) {
  const std::string_view channel = channel_of(line);
  std::string_view rest = channel.empty() ? line : line.substr(channel.size() + 1);
  const std::string_view url = rest.substr(0, rest.find(' '));
  std::string reply;
  if (!channel.empty()) {
    reply.append(channel).append(" ");
  }
  const bool https = url.starts_with("https://");
  std::string chain_url;
  if (https) {
    chain_url = "http://" + std::string(url.substr(8));
  } else if (url.starts_with("http://")) {
    chain_url = std::string(url);
  } else {
    return reply + "ERR\n";
  }
  const Rewrite rewrite = program.chain.rewrite(chain_url, {});
  if (!rewrite.changed || rewrite.reply.find('\0') != std::string::npos) {
    return reply + "ERR\n";
  }
  std::string value = rewrite.reply;
  if (https && program.https_stays && value.starts_with("http://")) {
    value = "https://" + value.substr(7);
  }
  std::string_view key = program.key;
  if (value.size() > program.limit) {
    if (program.over_limit_key.empty()) {
      return reply + "ERR\n";
    }
    key = program.over_limit_key;
  }
  reply.append("OK ").append(key).append("=\"");
  for (char c : value) {
    if (c == '\\' || c == '"') {
      reply += '\\';
    }
    reply += c;
  }
  reply += '"';
  if (!rewrite.rule.empty()) {
    reply.append(" rule_=").append(rewrite.rule);
  }
  return reply + "\n";
}

std::string expected_output(const Program& program, std::string_view input) {
  std::string out;
  std::size_t pos = 0;
  while (pos < input.size()) {
    const std::size_t newline = input.find('\n', pos);
    const std::size_t end = newline == std::string_view::npos ? input.size() : newline;
    out += expected_reply(program, input.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = expand_input(data, size);
  static const StoreKeyChain store_keys;
  static const SafeSearchChain safesearch;
  const Program programs[] = {
      {"vandrel-storeid", vandrel_storeid_program(), "store-id", store_keys, false,
       kMaxStoreIdLength, ""},
      {"brenvik-rewrite", brenvik_rewrite_program(), "rewrite-url", safesearch, true,
       kSquidMaxUrlLength, "status=307 url"},
  };
  for (const Program& program : programs) {
    const int in = memory_file(input);
    const int out = memory_file("");
    const int err = memory_file("");
    run_squid34_loop(in, out, err, program.program.protocol, program.chain);
    const std::string got = memory_file_contents(out);
    const std::string errors = memory_file_contents(err);
    close(in);
    close(out);
    close(err);
    const std::string want = expected_output(program, input);
    if (got != want) {
      std::fprintf(stderr, "%s wrote \"%s\"\nprotocol demands \"%s\"\n", program.name,
                   escape_bytes(got).c_str(), escape_bytes(want).c_str());
    }
    fuzz_check(got == want, "one reply per request line, in order, as the protocol demands",
               input);
    fuzz_check(errors.empty(), "nothing on standard error", input);
  }
  return 0;
}
