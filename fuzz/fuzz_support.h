// Support shared by the fuzz targets: input splitting, invariant checks and
// the independent models that the targets compare the helpers with.
//
// A target's input is raw bytes. Targets that need several texts split it
// into fields at each 0xFF byte (a byte with no meaning to any URL function
// or pattern in the C locale), so a seed file reads as plain text:
//   "http://h/a/b.jpg?id=1" 0xFF "id" 0xFF "\.jpg" 0xFF "x.jpg"
// Fields that are missing are empty.
//
// A broken invariant prints what broke and the input (escaped) to standard
// error and aborts, which libFuzzer reports as a crash and saves the input,
// and which fails the corpus replay test of a normal build.
#ifndef FUZZ_FUZZ_SUPPORT_H_
#define FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helperkit/squid27_loop.h"
#include "testing/memory_file.h"  // the loop targets run on memory files

// Splits `data` at every 0xFF byte; always returns at least `min_fields`
// fields (padding with empty ones).
std::vector<std::string_view> split_fields(const std::uint8_t* data, std::size_t size,
                                           std::size_t min_fields);

// Expands a fuzz input into the bytes of a request stream, so that small
// inputs reach a line reader's 64 KiB blocks and the growing and shrinking
// of its buffer: a byte 0xFE followed by a byte k > 0 stands for k * 1009
// bytes "x" (at most 256 KiB in all); 0xFE followed by 0x00 stands for the
// byte 0xFE itself.
std::string expand_input(const std::uint8_t* data, std::size_t size);

// Aborts with `what` and the escaped `input` unless `holds`.
void fuzz_check(bool holds, const char* what, std::string_view input);

// A built-in chain's function (rewrite_store_key, rewrite_safesearch) or
// its plain twin.
using ChainFunction = Rewrite (*)(std::string_view url, std::string buffer);

// Runs the compiled chain `fast` and its plain twin `plain` (every test
// compiled afresh) on `url` and aborts unless they agree on the rule, the
// change and the reply. Returns the compiled chain's result.
// REQUIRES: `url` holds no newline (the line reader cuts there).
Rewrite same_as_plain(ChainFunction fast, ChainFunction plain, std::string_view url);

// The lines of `input`, split at each newline as the line reader splits
// them: a last line without a newline counts, an empty input has none.
std::vector<std::string_view> lines_of(std::string_view input);

// "\x41\n..." style escaping of arbitrary bytes, for the messages.
std::string escape_bytes(std::string_view bytes);

// True when `part` views bytes inside `whole` (an empty view always counts).
bool views_inside(std::string_view part, std::string_view whole);

// The reply the request loop writes for a request URL that passed the gate
// as "http://": the chain's reply when it changed the URL, else the URL.
std::string reply_of(const RewriteChain& chain, std::string_view url);

// The output the helper line protocol demands for `input`, computed from the
// protocol alone (not from the loop's code): lines end at "\n", a last line
// without one counts, the URL is cut at the first space, "https://" and
// "ftp://" pass, an empty or non-"http://" URL is echoed and ends the run,
// every other URL gets reply_of(chain, url).
std::string expected_loop_output(std::string_view input, const RewriteChain& chain);

#endif  // FUZZ_FUZZ_SUPPORT_H_
