#include "report/store_key.h"

#include <cstdio>
#include <utility>

#include "build_settings.h"
#include "helperkit/file_io.h"
#include "helperkit/url_toolkit.h"
#include "report/stable_hash.h"
#include "rules/rule_chain.h"
#include "storekey/store_key_chain.h"
#include "storekey/vandrel_storeid.h"
#include "storekey/version_text.h"

namespace {

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";

}  // namespace

StoreKeyChain::StoreKeyChain() = default;
StoreKeyChain::~StoreKeyChain() = default;

bool StoreKeyChain::load(const StoreKeyRules& rules, std::string* error) {
  builtin_ = rules.builtin;
  files_.reset();
  files_text_.clear();
  if (rules.rule_files.empty()) {
    return true;
  }
  // Loaded as vandrel-storeid loads them: in order, every problem reported.
  const std::vector<std::string_view> paths(rules.rule_files.begin(), rules.rule_files.end());
  std::string loaded;
  std::string problems;
  files_ = load_rule_files(paths, builtin_ ? rewrite_store_key : nullptr, &loaded, &problems);
  if (files_ == nullptr) {
    *error = problems;
    while (!error->empty() && error->back() == '\n') {
      error->pop_back();
    }
    return false;
  }
  for (const std::string& path : rules.rule_files) {
    std::string bytes;
    int ignored = 0;
    read_file(path, &bytes, &ignored);
    files_text_.append(path).push_back('\n');
    files_text_.append(std::to_string(stable_hash(bytes))).push_back('\n');
  }
  return true;
}

StoreKey StoreKeyChain::key_of(std::string_view url) {
  StoreKey answer;
  if (!builtin_ && files_ == nullptr) {
    return answer;  // no rules at all: every URL is its own key
  }
  // vandrel-storeid's own answer (the https twin, the ERR cases, the limit
  // on a key's length), from the same code. A log's URL holds no space, so
  // the whole URL is the request.
  static const StepChain builtin(rewrite_store_key);
  const RewriteChain* chain = files_ != nullptr ? files_.get() : &builtin;
  const Squid34Answer reply = answer_request(vandrel_storeid_helper(), url, &scratch_, *chain);
  if (!reply.ok) {
    return answer;  // ERR: the URL is its own key
  }
  answer.ok = true;
  answer.rule = reply.rule;
  answer.key.assign(reply.value);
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
  text.append(files_text_);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(stable_hash(text)));
  return hex;
}
