// brenvik-rewrite: brenvik's SafeSearch chain as a url_rewrite_program of
// Squid 3.4 and later, as data for run_squid34_program()
// (helperkit/squid34_program.h).
#ifndef SAFESEARCH_BRENVIK_REWRITE_H_
#define SAFESEARCH_BRENVIK_REWRITE_H_

#include <cstddef>

#include "helperkit/squid34_protocol.h"

// The longest URL that Squid takes from a client or a URL rewriter.
inline constexpr std::size_t kSquidMaxUrlLength = 8191;

// Replies "OK rewrite-url=..."; an https URL's answer keeps "https://". A
// rewritten URL longer than kSquidMaxUrlLength is answered with a redirect
// to it: "OK status=307 url=...".
const Squid34Helper& brenvik_rewrite_helper();

#endif  // SAFESEARCH_BRENVIK_REWRITE_H_
