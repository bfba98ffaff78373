#include "modern/modern_programs.h"

#include "safesearch/safesearch_chain.h"
#include "safesearch/version_banner.h"
#include "storekey/store_key_chain.h"
#include "storekey/version_listing.h"

// The version texts are those of the legacy programs: they name the rule
// set (its date and the services it covers), which both front ends share.
const ModernHelper& vandrel_storeid_helper() {
  static const ModernHelper helper{
      "vandrel-storeid",
      "store-id",
      "Store-ID helper (store_id_program) for Squid 3.4 and later, on vandrel's store-key rules.",
      rewrite_store_key,
      /*answer_https=*/false,
      vandrel_version_listing(),
  };
  return helper;
}

const ModernHelper& brenvik_rewrite_helper() {
  static const ModernHelper helper{
      "brenvik-rewrite",
      "rewrite-url",
      "URL rewriter (url_rewrite_program) for Squid 3.4 and later, on brenvik's SafeSearch rules.",
      rewrite_safesearch,
      /*answer_https=*/true,
      brenvik_version_banner(),
  };
  return helper;
}
