// The two current-Squid programs, as data for run_modern_program().
#ifndef MODERN_MODERN_PROGRAMS_H_
#define MODERN_MODERN_PROGRAMS_H_

#include "modern/modern_loop.h"

// vandrel-storeid: vandrel's store-key chain as a store_id_program. Replies
// "OK store-id=..."; the key of an https URL's http twin is used as it is.
const ModernHelper& vandrel_storeid_helper();

// brenvik-rewrite: brenvik's SafeSearch chain as a url_rewrite_program.
// Replies "OK rewrite-url=..."; an https URL's answer keeps "https://".
const ModernHelper& brenvik_rewrite_helper();

#endif  // MODERN_MODERN_PROGRAMS_H_
