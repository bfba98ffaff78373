// For the tests of the Squid 3.4+ loop (helperkit/squid34_protocol.h): the
// loop run in process over memory files, and a table of requests and the
// replies they must get. Header-only; the tests include it with GoogleTest.
#ifndef TESTING_SQUID34_REPLIES_H_
#define TESTING_SQUID34_REPLIES_H_

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helperkit/squid34_program.h"
#include "testing/memory_file.h"

// What the loop wrote: its replies, and its standard error.
struct Squid34Output {
  std::string out;
  std::string err;
};

// Runs the loop of `program` with its built-in chain over `input`.
inline Squid34Output run_squid34_on(const Squid34Program& program, const std::string& input,
                                    Squid34Options options = {}) {
  const int in = memory_file(input);
  const int out = memory_file();
  const int err = memory_file();
  options.program = program.name;
  run_squid34_loop(in, out, err, program.protocol, program.builtin, options);
  Squid34Output result{memory_file_contents(out), memory_file_contents(err)};
  close(in);
  close(out);
  close(err);
  return result;
}

// Requests (lines with their newlines) and the replies they must get.
struct ReplyCase {
  std::string input;
  std::string want;
};

// Each case's replies, and nothing on standard error.
inline void expect_replies(const Squid34Program& program, const std::vector<ReplyCase>& cases) {
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.input);
    const Squid34Output got = run_squid34_on(program, c.input);
    EXPECT_EQ(c.want, got.out);
    EXPECT_EQ("", got.err);
  }
}

#endif  // TESTING_SQUID34_REPLIES_H_
