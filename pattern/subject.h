// What a test of a request URL searches: the one word that the store-key
// chain's table (storekey/store_key_chain.h) and the rule index over its
// tests (rule_index.h) share.
#ifndef PATTERN_SUBJECT_H_
#define PATTERN_SUBJECT_H_

// What a test searches.
enum class Subject {
  kNone,    // no test: always holds
  kDomain,  // D, the domain
  kUrl,     // U, the request URL
  kPath,    // P, the query-less path
};

#endif  // PATTERN_SUBJECT_H_
