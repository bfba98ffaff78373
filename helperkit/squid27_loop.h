// The helper line protocol of Squid 2.7 and Lusca, shared by vandrel and
// brenvik.
//
// The proxy writes one request line per request on the helper's standard
// input: the URL, then optionally a space and further fields (client
// address, user, method...), which are ignored. The helper answers each line
// with one reply line, the URL itself or what its rule chain made of it, and
// flushes it before it reads the next line, so a proxy that waits for each
// reply always gets it.
//
//   request line:  http://h/a/b.jpg?s=1 10.0.0.1/- - GET
//   reply line:    http://h/a/b.jpg?s=1          (or a store key, ...)
//
// Only the bytes before the first space are kept; a carriage return, tabs
// and NUL bytes stay in the URL. The scheme gate then decides:
//   "https://..." or "ftp://..."   answered unchanged, the run goes on;
//   "http://..."                   answered by the rule chain;
//   anything else, or empty        answered unchanged, and the run ends.
// Every end of a run (end of input, the gate's stop, the version text) has
// exit status 0, and nothing is ever written to standard error.
#ifndef HELPERKIT_SQUID27_LOOP_H_
#define HELPERKIT_SQUID27_LOOP_H_

#include <string_view>

#include "helperkit/rewrite.h"

// True when the first argument begins with "-v": its first byte is "-" and
// its second "v", tested in that order. Nothing else on the command line is
// looked at.
bool is_version_switch(int argc, const char* const* argv);

// Reads request lines from `in_fd` and answers each on `out_fd` with the
// protocol above, until end of input or the scheme gate's stop.
void run_squid27_loop(int in_fd, int out_fd, const RewriteChain& chain);

// The request URL of a request line: the bytes before its first space.
inline std::string_view request_url(std::string_view line) {
  return line.substr(0, line.find(' '));
}

#endif  // HELPERKIT_SQUID27_LOOP_H_
