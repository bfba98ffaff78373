#include "safesearch/brenvik_rewrite.h"

#include "safesearch/safesearch_chain.h"
#include "safesearch/version_text.h"

// The version text is that of brenvik: it names the rule set, which both
// programs share.
//
// Squid takes URLs of up to 8,191 bytes (its MAX_URL less one). A rewritten
// URL longer than that is dropped ("URL-rewrite produces invalid request")
// and the request goes out as the client sent it: a long search would reach
// the search engine without its filter. Such a URL is answered with a
// redirect to it instead; the client's next request, for a URL that Squid
// does not take, gets Squid's error page, and nothing goes out unfiltered.
// 307 keeps the method and body, and no cache keeps it.
const Squid34Helper& brenvik_rewrite_helper() {
  static const Squid34Helper helper{
      "brenvik-rewrite",
      "rewrite-url",
      "URL rewriter (url_rewrite_program) for Squid 3.4 and later, on brenvik's SafeSearch rules.",
      rewrite_safesearch,
      /*answer_https=*/true,
      brenvik_version_text(),
      kSquidMaxUrlLength,
      "status=307 url",
  };
  return helper;
}
