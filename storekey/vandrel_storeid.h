// vandrel-storeid: vandrel's store-key chain as a store_id_program of Squid
// 3.4 and later, as data for run_squid34_program()
// (helperkit/squid34_program.h).
#ifndef STOREKEY_VANDREL_STOREID_H_
#define STOREKEY_VANDREL_STOREID_H_

#include <cstddef>

#include "helperkit/squid34_program.h"

// The longest store key given to Squid; a longer one is answered ERR.
inline constexpr std::size_t kMaxStoreIdLength = 3800;

// Replies "OK store-id=..."; the key of an https URL's http twin is used as
// it is.
const Squid34Program& vandrel_storeid_program();

#endif  // STOREKEY_VANDREL_STOREID_H_
