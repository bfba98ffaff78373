// vandrel's rule chain: which request URLs get a store key, and which key.
//
// The chain is one table of rules, tried in order for every "http://"
// request URL U with its domain D and query-less path P (url_toolkit.h).
// A rule's tests are POSIX extended patterns searched in one of the three
// subjects. The kinds of rule:
//   single    one test; when it holds, the rule's key is the reply.
//   combined  two tests that must both hold; nothing is claimed when the
//             second fails, and the chain goes on.
//   claiming  a claiming test, then branches tried in order, each a test
//             (or none) and a key. Once the claiming test holds, no later
//             rule is tried: when no branch holds, U is answered unchanged.
//   group     a claiming test, then member rules tried in order as single
//             rules, each with its own name and key.
// The first rule that answers or claims the request decides the reply; a
// request that no rule decides is answered unchanged.
#ifndef STOREKEY_STORE_KEY_CHAIN_H_
#define STOREKEY_STORE_KEY_CHAIN_H_

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "helperkit/rewrite.h"
#include "pattern/subject.h"

struct Test {
  Subject subject;
  const char* pattern;  // "" when subject is kNone
};

// How the rest of a store key is built (key_recipes.h).
enum class Recipe {
  kPathKey,
  kPathAndQueryKey,
  kFileKey,          // `text` is the prefix
  kFolderKey,        // `text` is the prefix
  kOffsetKey,        // `text` is the separator, `parameter` the offset parameter
  kYoutubeVideoKey,
  kVideobbKey,
  kStreamKey,
  kReplacementImage, // not a store key: the fixed replacement banner URL
};

struct Key {
  Recipe recipe;
  const char* host;       // the key host; "" for kReplacementImage
  const char* text;       // prefix or separator; "" when the recipe has none
  const char* parameter;  // offset parameter; "" when the recipe has none
};

struct Branch {
  const char* name;  // a group member's own name; "" for a branch of the rule
  Test test;
  Key key;
};

enum class Kind { kSingle, kCombined, kClaiming, kGroup };

// Which requests a rule can take, as the proxy's access lists name them:
// the configuration snippets send only these to the helper.
struct Reach {
  // Squid dstdomain entries, space-separated (".example.com": the domain
  // and every host under it); "" for a rule on any host.
  const char* domains;
  // For a rule on any host: Squid urlpath_regex patterns, space-separated,
  // one of which every path it takes holds; "" otherwise.
  const char* paths;
};

inline constexpr std::size_t kMaxBranches = 6;

// An example in a rule's row: a request URL that the rule (or one of its
// group's members) decides, and the reply it gets.
struct Example {
  const char* url;
  const char* reply;  // the key (or replacement image); kUnchanged: none
};

// The reply of an example that the rule claims and answers unchanged.
inline constexpr const char* kUnchanged = "";  // compare the text, not the pointer

struct Rule {
  const char* name;
  Kind kind;
  Test test;  // the single, first, claiming or group test
  // Tried in order; a single rule has one untested branch, the combined rule
  // one branch with its second test. Unused entries have a null key host.
  Branch branches[kMaxBranches];
  // What the rule does, by example; the tests hold the chain to these, and
  // the snippets' tests, the benchmark corpus and the hostile lines take
  // their URLs from them. The first example that
  // the rule (or each group member) answers with a key is its typical
  // request, which the snippets must send to the helper. `untouched`: URLs
  // that the rule leaves to the rest of the chain, unchanged.
  std::initializer_list<Example> examples;
  std::initializer_list<const char*> untouched;
  Reach reach;
  // The rule's entry in the manual pages' rule list: roff text, after its
  // name (packaging/rule_docs.cc writes the list from the table).
  const char* manual;
};

// The rules in chain order.
std::span<const Rule> store_key_chain();

// Appends what the key `key` of a branch that holds makes of `url` to
// `*reply`: the store key its recipe builds, or the replacement image; false
// for the YouTube pass-through, which has none.
bool build_key(const Key& key, std::string_view url, std::string* reply);

// The rule chain (with the contract of RewriteChain::rewrite,
// helperkit/rewrite.h): `rule` of the result names the rule (or group
// member) that decided; `buffer` lends its memory to the reply.
//   rewrite_store_key("http://i1.ytimg.com/vi/a/1.jpg").reply
//       == "http://youtube.thumbnail.vandrel/vi/a/1.jpg"
Rewrite rewrite_store_key(std::string_view url, std::string buffer = {});

// The same chain with every test made by regexMatch, compiling each pattern
// for each test: slow, and the reference that rewrite_store_key must equal.
Rewrite rewrite_store_key_plain(std::string_view url, std::string buffer = {});

// The chain as the protocol loops take it: rewrite() is rewrite_store_key.
class StoreKeyChain final : public RewriteChain {
 public:
  Rewrite rewrite(std::string_view url, std::string buffer) const override;
};

#endif  // STOREKEY_STORE_KEY_CHAIN_H_
