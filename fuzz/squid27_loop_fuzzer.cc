// Fuzz target: the legacy request loop of vandrel and brenvik, fed arbitrary
// bytes through in-memory files, exactly as main() runs it on a pipe.
//
// The input is expanded first (expand_input, fuzz_support.h), so that small
// inputs reach the reader's 64 KiB blocks and the growing and shrinking of
// its buffer.
//
// For every input and both chains the loop's whole output must equal what
// the line protocol demands, computed line by line from the protocol alone
// (fuzz_support.h): one reply per handled line, in order, each the chain's
// reply for that line's URL, stopping exactly at the line on which the
// scheme gate stops, and nothing else.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "helperkit/squid27_loop.h"
#include "safesearch/safesearch_chain.h"
#include "storekey/store_key_chain.h"

namespace {

// Runs the loop on `input` as its standard input and returns all it wrote.
std::string run_loop(std::string_view input, const RewriteChain& chain) {
  const int in = memory_file(input);
  const int out = memory_file("");
  run_squid27_loop(in, out, chain);
  std::string got = memory_file_contents(out);
  close(in);
  close(out);
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = expand_input(data, size);
  static const StoreKeyChain store_keys;
  static const SafeSearchChain safesearch;
  const struct {
    const char* name;
    const RewriteChain& chain;
  } programs[] = {{"vandrel", store_keys}, {"brenvik", safesearch}};
  for (const auto& program : programs) {
    const std::string got = run_loop(input, program.chain);
    const std::string want = expected_loop_output(input, program.chain);
    if (got != want) {
      std::fprintf(stderr, "%s loop wrote \"%s\"\nprotocol demands \"%s\"\n", program.name,
                   escape_bytes(got).c_str(), escape_bytes(want).c_str());
    }
    fuzz_check(got == want, "loop output is one reply per handled line, in order", input);
  }
  return 0;
}
