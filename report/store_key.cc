#include "report/store_key.h"

#include <cstdio>
#include <utility>

#include "build_settings.h"
#include "helperkit/url_toolkit.h"
#include "report/stable_hash.h"
#include "storekey/store_key_chain.h"
#include "storekey/version_text.h"

namespace {

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";

}  // namespace

bool StoreKeyChain::load(const StoreKeyRules& rules, std::string* error) {
  builtin_ = rules.builtin;
  // ---- Administrators' rule files: loaded here. -------------------------
  // This build has no rule-file support: any --rules FILE is refused. The
  // rules/ library, once it is linked, loads each file here (in order) and
  // key_of() consults them before the built-in chain.
  if (!rules.rule_files.empty()) {
    *error = "--rules " + rules.rule_files.front() + ": rule files are not supported in this build";
    return false;
  }
  return true;
}

StoreKey StoreKeyChain::key_of(std::string_view url) {
  StoreKey answer;
  // The chain sees "http://" URLs only: an https URL goes in as its twin.
  // The copy ends in a NUL, which glibc's regexec (under AddressSanitizer
  // too) may read up to.
  if (url.starts_with(kHttps)) {
    scratch_.assign(kHttp).append(url.substr(kHttps.size()));
  } else if (url.starts_with(kHttp)) {
    scratch_.assign(url);
  } else {
    return answer;  // CONNECT host:port, another scheme: ERR
  }
  const std::string_view chain_url = scratch_;
  const std::string_view domain = get_domain(chain_url);

  Rewrite rewrite;
  // ---- Administrators' rule files: consulted here, in order, before the
  // built-in rules, as vandrel-storeid consults them. (None in this build:
  // see load().)
  if (builtin_) {
    // The one call of the built-in chain (the contract of
    // helperkit/rewrite.h).
    rewrite = rewrite_store_key(chain_url, domain);
  }
  if (!rewrite.changed || rewrite.reply.find('\0') != std::string::npos) {
    return answer;  // ERR: the URL is its own key
  }
  answer.ok = true;
  answer.rule = rewrite.rule;
  answer.key = std::move(rewrite.reply);
  return answer;
}

std::string StoreKeyChain::fingerprint() const {
  std::string text = builtin_ ? "builtin\n" : "no-builtin\n";
  if (builtin_) {
    for (std::string_view line : vandrel_version_text()) {
      text.append(line).push_back('\n');
    }
    text.append(VANDREL_BANNER_HOST "\n" VANDREL_BANNER_IMAGE "\n");
  }
  // Rule files, once supported, add their names and contents here.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(stable_hash(text)));
  return hex;
}
