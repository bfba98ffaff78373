// What a store-key rule's test searches: the one word that the chain's
// table (store_key_chain.h) and its rule index (rule_index.h) share.
#ifndef STOREKEY_RULE_SUBJECT_H_
#define STOREKEY_RULE_SUBJECT_H_

// What a test searches.
enum class Subject {
  kNone,    // no test: always holds
  kDomain,  // D, the domain
  kUrl,     // U, the request URL
  kPath,    // P, the query-less path
};

#endif  // STOREKEY_RULE_SUBJECT_H_
