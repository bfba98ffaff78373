#include "storekey/vandrel_storeid.h"

#include "storekey/store_key_chain.h"
#include "storekey/version_text.h"

// The version text is that of vandrel: it names the rule set (its date and
// the services it covers), which both programs share.
const Squid34Helper& vandrel_storeid_helper() {
  static const Squid34Helper helper{
      "vandrel-storeid",
      "store-id",
      "Store-ID helper (store_id_program) for Squid 3.4 and later, on vandrel's store-key rules.",
      rewrite_store_key,
      /*answer_https=*/false,
      vandrel_version_text(),
  };
  return helper;
}
