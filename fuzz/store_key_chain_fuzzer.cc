// Fuzz target: vandrel's store-key rule chain.
//
// The input is split into lines as the line reader splits its input, and
// each line is a request URL ("http://" is put in front when it does not
// begin with it, since the loop hands the chain only such URLs). For every
// URL:
//   - the compiled chain and the plain chain (every test by regexMatch)
//     agree on the deciding rule, on whether the URL changed and on the reply;
//   - a changed reply is the replacement banner image for banner_swap, and
//     otherwise a store key "http://" + a key host of the deciding rule (one
//     of its branches' hosts in the table) + "/" + a rest;
//   - an unchanged result names no rule or one of the chain's rules;
//   - a reply holds no newline, so the loop always writes exactly one line.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.h"
#include "fuzz/fuzz_support.h"
#include "helperkit/url_toolkit.h"
#include "storekey/store_key_chain.h"

namespace {

// The key hosts of each rule and group member that can decide, from the
// table: its branches' hosts ("" for the banner rule, whose reply is an
// image URL).
const std::map<std::string_view, std::vector<std::string_view>>& key_hosts() {
  static const auto* const hosts = [] {
    auto* map = new std::map<std::string_view, std::vector<std::string_view>>;
    for (const Rule& rule : store_key_chain()) {
      for (const Branch& branch : rule.branches) {
        if (branch.key.host != nullptr) {
          (*map)[*branch.name != '\0' ? branch.name : rule.name].push_back(branch.key.host);
        }
      }
    }
    return map;
  }();
  return *hosts;
}

bool is_chain_rule(std::string_view name) {
  for (const Rule& rule : store_key_chain()) {
    if (rule.name == name) {
      return true;  // a group claims without a member deciding
    }
  }
  return key_hosts().contains(name);
}

bool has_key_host(std::string_view reply, const std::vector<std::string_view>& hosts) {
  for (std::string_view host : hosts) {
    if (!host.empty() && reply.starts_with("http://" + std::string(host) + "/")) {
      return true;
    }
  }
  return false;
}

// One request URL.
void check_url(std::string_view line) {
  const std::string url =
      line.starts_with("http://") ? std::string(line) : "http://" + std::string(line);
  const Rewrite fast = same_as_plain(rewrite_store_key, rewrite_store_key_plain, url);

  if (!fast.changed) {
    fuzz_check(fast.rule.empty() || is_chain_rule(fast.rule), "an unchanged URL names a chain rule",
               url);
    return;
  }
  const auto key = key_hosts().find(fast.rule);
  fuzz_check(key != key_hosts().end(), "a changed URL names a rule with a key", url);
  if (key->second == std::vector<std::string_view>{""}) {
    fuzz_check(fast.reply == VANDREL_BANNER_IMAGE, "the banner rule answers the image URL", url);
  } else {
    fuzz_check(has_key_host(fast.reply, key->second), "a store key begins with the rule's key host",
               url);
  }
  fuzz_check(fast.reply.find('\n') == std::string::npos, "a reply is one line", url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const std::string_view line :
       lines_of(std::string_view(reinterpret_cast<const char*>(data), size))) {
    check_url(line);
  }
  return 0;
}
