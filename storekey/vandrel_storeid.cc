#include "storekey/vandrel_storeid.h"

#include "build_settings.h"
#include "storekey/store_key_chain.h"
#include "storekey/version_text.h"

// The version line says which build is running: the banner settings change
// its answers. The version text after it is that of vandrel: it names the
// rule set (its date and the services it covers), which both programs share.
//
// Squid keeps a stored object's store key in the metadata at the head of
// its cache_dir file or slot, and reads that metadata back from one 4 KiB
// page: with Squid 5.7, a ufs or rock cache_dir reloads entries whose key
// is up to 4,002 bytes long and loses longer ones ("store entry metadata is
// too big", TCP_SWAPFAIL_MISS). A longer key is answered ERR, so the
// request is stored under its own URL; the limit leaves room for the other
// metadata, a Vary header's included.
const Squid34Program& vandrel_storeid_program() {
  static const StoreKeyChain builtin;
  static const Squid34Program program{
      .name = "vandrel-storeid",
      .protocol = {.reply_key = "store-id", .value_limit = kMaxStoreIdLength},
      .purpose =
          "Store-ID helper (store_id_program) for Squid 3.4 and later, on vandrel's store-key "
          "rules:\n"
          "one store key for the URLs of one video, image or download of the services they know\n"
          "(man vandrel-storeid lists the rules).",
      .builtin = builtin,
      .version_line = "vandrel-storeid (cachehelpers " CACHEHELPERS_VERSION
                      "): banner host " VANDREL_BANNER_HOST VANDREL_BANNER_HOST_NOTE
                      ", banner image " VANDREL_BANNER_IMAGE VANDREL_BANNER_IMAGE_NOTE,
      .version_text = vandrel_version_text(),
      // Emergency mode: no key at all. The built-in keys would replace the
      // keys of file rules written to correct them.
      .emergency = nullptr,
      .emergency_answers =
          "every request is answered ERR (each URL keeps its own store key; no file rule's key "
          "is replaced by a built-in one)",
  };
  return program;
}
