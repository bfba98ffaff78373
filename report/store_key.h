// The store key of a request URL: exactly what vandrel-storeid answers for
// it, so that the report counts the keys that Squid would file objects
// under.
//
// vandrel-storeid sends an "http://" URL through the store-key chain as it
// is, an "https://" URL as its "http://" twin ("http://" + the rest), and
// uses the key it gets as it is (an https URL and its http twin share a
// key). It answers ERR when the chain leaves the URL unchanged (no rule, or
// a rule that claimed the URL and gave it no key), when the key would hold a
// NUL byte, and for every other URL (CONNECT "host:port", other schemes).
// Squid then keeps the request's own URL as the key: a URL that
// vandrel-storeid answers ERR for has no store key of its own, its key is
// its URL.
//
// The chain is the administrator's rule files (--rules, consulted first, in
// order) and then vandrel's built-in rules (left out with --no-builtin).
#ifndef REPORT_STORE_KEY_H_
#define REPORT_STORE_KEY_H_

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "helperkit/rewrite.h"
#include "helperkit/squid34_protocol.h"
#include "storekey/store_key_chain.h"

// What vandrel-storeid answers for one URL.
struct StoreKey {
  bool ok = false;        // false: ERR, the URL is its own key
  std::string_view rule;  // the rule that made the key (lives as long as the chain); empty when !ok
  std::string key;        // the store key when ok
};

// Which rules make the keys.
struct StoreKeyRules {
  std::vector<std::string> rule_files;  // --rules FILE, in order
  bool builtin = true;                  // false: --no-builtin
};

// What goes into the fingerprint of the built-in rules: everything that
// can change a key. A BuiltinKeys made by its constructor is this build's.
struct BuiltinKeys {
  BuiltinKeys();

  std::span<const Rule> rules;  // the store-key rule table
  // What a key makes of a URL: the chain's build_key().
  bool (*recipe)(const Key& key, std::string_view url, std::string* out);
  std::string_view banner_host;  // the build settings
  std::string_view banner_image;
  // vandrel-storeid's limit on a key's length (a longer one is ERR, the URL
  // its own key), and the reply key of a longer one ("": none). They apply
  // to the keys of rule files too.
  std::size_t value_limit;
  std::string_view over_limit_key;
};

// The fingerprint text of the built-in rules: the table row by row (every
// test, recipe, key host, prefix and parameter, and the hosts of its reach,
// under which tunnels are counted; not the manual text), what every key of
// the table makes of a set of probe URLs (so that a recipe that builds its
// keys otherwise changes it), and the build settings that keys depend on,
// with the limit on a key's length.
std::string builtin_keys_text(const BuiltinKeys& keys);

// What vandrel-storeid answers for request URLs, as its rule chain gives
// them: the store keys the report counts under.
class StoreIdAnswers {
 public:
  // The built-in rules only.
  StoreIdAnswers();
  ~StoreIdAnswers();

  // Loads the rule files of `rules`. Returns false, with a message naming
  // the file in `error`, when one cannot be used.
  bool load(const StoreKeyRules& rules, std::string* error);

  // What vandrel-storeid answers for `url`, as described above.
  //   key_of("http://i1.ytimg.com/vi/x/0.jpg") ->
  //       ok, "youtube_thumbnail", "http://youtube.thumbnail.vandrel/vi/x/0.jpg"
  //   key_of("https://i1.ytimg.com/vi/x/0.jpg") -> the same key
  //   key_of("http://www.example.com/") -> not ok
  StoreKey key_of(std::string_view url);

  // A text that differs between chains that can give different keys (the
  // built-in rules, their recipes and build settings, builtin_keys_text();
  // the rule files' names and contents), so that reports made with
  // different chains are not merged.
  std::string fingerprint() const;

 private:
  bool builtin_ = true;
  std::unique_ptr<RewriteChain> files_;  // the rule files, then the built-in chain
  std::string files_text_;               // their names and contents, for fingerprint()
  Squid34Scratch scratch_;
};

#endif  // REPORT_STORE_KEY_H_
