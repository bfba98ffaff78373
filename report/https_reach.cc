#include "report/https_reach.h"

#include <cstddef>
#include <algorithm>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/string_view.h"
#include "report/access_log.h"
#include "storekey/store_key_chain.h"

namespace {

// Each dstdomain entry of the rule table ("." kept), with the index of the
// first rule that lists it.
class HostTable {
 public:
  HostTable() {
    const auto rules = store_key_chain();
    for (std::size_t i = 0; i < rules.size(); ++i) {
      std::string_view words = rules[i].reach.domains;
      while (!words.empty()) {
        const std::size_t space = std::min(words.find(' '), words.size());
        if (space > 0) {
          entries_.try_emplace(std::string(words.substr(0, space)), i);
        }
        words.remove_prefix(std::min(space + 1, words.size()));
      }
    }
  }

  // The first rule that one of the entries matching `host` (lower case,
  // without a trailing dot) belongs to; empty when none.
  std::string_view rule_of(const std::string& host) const {
    std::size_t best = kNone;
    const auto consider = [&](std::string_view entry) {
      const auto found = entries_.find(absl::string_view(entry.data(), entry.size()));
      if (found != entries_.end() && found->second < best) {
        best = found->second;
      }
    };
    consider(host);  // an entry without a dot: the host itself
    const std::string dotted = "." + host;
    for (std::size_t dot = 0; dot != std::string::npos; dot = dotted.find('.', dot + 1)) {
      consider(std::string_view(dotted).substr(dot));  // ".example.com" and above
    }
    return best == kNone ? std::string_view() : store_key_chain()[best].name;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  absl::flat_hash_map<std::string, std::size_t> entries_;
};

}  // namespace

std::string_view store_key_tunnel_rule(std::string_view target) {
  static const HostTable table;
  target = connect_host(target);
  if (target.ends_with('.')) {
    target.remove_suffix(1);
  }
  if (target.empty()) {
    return {};
  }
  std::string host(target);
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return table.rule_of(host);
}
