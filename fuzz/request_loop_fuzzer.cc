// Fuzz target: the legacy request loop of vandrel and brenvik, fed arbitrary
// bytes through in-memory files, exactly as main() runs it on a pipe.
//
// The input is expanded first, so that small inputs can reach the reader's
// 64 KiB blocks and the growing and shrinking of its buffer: a byte 0xFE
// followed by a byte k > 0 stands for k * 1009 bytes "x" (at most 256 KiB in
// all); 0xFE followed by 0x00 stands for the byte 0xFE itself.
//
// For every input and both chains the loop's whole output must equal what
// the line protocol demands, computed line by line from the protocol alone
// (fuzz_support.h): one reply per handled line, in order, each the chain's
// reply for that line's URL, stopping exactly at the line on which the
// scheme gate stops, and nothing else.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "helperkit/request_loop.h"
#include "safesearch/safesearch_chain.h"
#include "storekey/store_key_chain.h"

namespace {

// Writes `input` to an in-memory file, runs the loop on it, and returns
// everything the loop wrote.
std::string run_loop(std::string_view input, RewriteStep step) {
  const int in = memfd_create("fuzz-input", 0);
  const int out = memfd_create("fuzz-output", 0);
  if (in < 0 || out < 0) {
    std::abort();
  }
  std::size_t written = 0;
  while (written < input.size()) {
    const ssize_t n = write(in, input.data() + written, input.size() - written);
    if (n <= 0) {
      std::abort();
    }
    written += static_cast<std::size_t>(n);
  }
  lseek(in, 0, SEEK_SET);
  run_request_loop(in, out, step);
  const off_t length = lseek(out, 0, SEEK_END);
  std::string got(static_cast<std::size_t>(length), '\0');
  if (pread(out, got.data(), got.size(), 0) != length) {
    std::abort();
  }
  close(in);
  close(out);
  return got;
}

constexpr unsigned char kExpand = 0xFE;
constexpr std::size_t kExpandUnit = 1009;  // prime: blocks end at varied offsets
constexpr std::size_t kMaxExpanded = 256 * 1024;

std::string expand(const std::uint8_t* data, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == kExpand && i + 1 < size) {
      const std::size_t k = data[++i];
      if (k == 0) {
        out += static_cast<char>(kExpand);
      } else if (out.size() + k * kExpandUnit <= kMaxExpanded) {
        out.append(k * kExpandUnit, 'x');
      }
      continue;
    }
    out += static_cast<char>(data[i]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A string, so that a NUL follows the bytes: the sanitizers' regexec
  // interceptor measures the subject with strlen, although the search is
  // bounded by REG_STARTEND and glibc reads no byte past it.
  const std::string input = expand(data, size);
  for (const RewriteStep step : {rewrite_store_key, rewrite_safesearch}) {
    const std::string got = run_loop(input, step);
    const std::string want = expected_loop_output(input, step);
    if (got != want) {
      std::fprintf(stderr, "%s loop wrote \"%s\"\nprotocol demands \"%s\"\n",
                   step == rewrite_store_key ? "vandrel" : "brenvik", escape_bytes(got).c_str(),
                   escape_bytes(want).c_str());
    }
    fuzz_check(got == want, "loop output is one reply per handled line, in order", input);
  }
  return 0;
}
