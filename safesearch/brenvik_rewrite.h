// brenvik-rewrite: brenvik's SafeSearch chain as a url_rewrite_program of
// Squid 3.4 and later, as data for run_squid34_program().
#ifndef SAFESEARCH_BRENVIK_REWRITE_H_
#define SAFESEARCH_BRENVIK_REWRITE_H_

#include "helperkit/squid34_loop.h"

// Replies "OK rewrite-url=..."; an https URL's answer keeps "https://".
const Squid34Helper& brenvik_rewrite_helper();

#endif  // SAFESEARCH_BRENVIK_REWRITE_H_
