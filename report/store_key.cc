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

// URLs that give every recipe something to take: folders, a file name, a
// query with the parameters the recipes look for, and none of them.
constexpr std::string_view kProbeUrls[] = {
    "http://h/",
    "http://h/a",
    "http://h/f1/f2/f3/f4/f5/f6/f7/f8/clip.flv?fs=30&ec_seek=31&start=32&x=1",
    "http://h/videoplayback?id=a&video_id=b&itag=34&fmt=5&redirect_counter=1&st=2&begin=3"
    "&range=4-5&v=6&r=7",
    "http://h/videoplayback?id=a&noflv=1",
    "http://h/videoplayback?id=a&noflv=1&ptk=x",
    "http://h/a//b/c.jpg?s=1#f",
};

}  // namespace

BuiltinKeys::BuiltinKeys()
    : rules(store_key_chain()),
      recipe(build_key),
      banner_host(VANDREL_BANNER_HOST),
      banner_image(VANDREL_BANNER_IMAGE) {}

std::string builtin_keys_text(const BuiltinKeys& keys) {
  std::string text;
  const auto field = [&text](std::string_view value) { text.append(value).push_back('\t'); };
  const auto test = [&](const Test& t) {
    field(std::to_string(static_cast<int>(t.subject)));
    field(t.pattern != nullptr ? t.pattern : "");
  };
  for (const Rule& rule : keys.rules) {
    field(rule.name);
    field(std::to_string(static_cast<int>(rule.kind)));
    test(rule.test);
    text.push_back('\n');
    for (const Branch& branch : rule.branches) {
      if (branch.key.host == nullptr) {
        continue;
      }
      field(branch.name);
      test(branch.test);
      field(std::to_string(static_cast<int>(branch.key.recipe)));
      field(branch.key.host);
      field(branch.key.text);
      field(branch.key.parameter);
      for (std::string_view url : kProbeUrls) {
        std::string key;
        field(keys.recipe(branch.key, url, &key) ? key : "(none)");
      }
      text.push_back('\n');
    }
  }
  field(keys.banner_host);
  field(keys.banner_image);
  return text;
}

StoreIdAnswers::StoreIdAnswers() = default;
StoreIdAnswers::~StoreIdAnswers() = default;

bool StoreIdAnswers::load(const StoreKeyRules& rules, std::string* error) {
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

StoreKey StoreIdAnswers::key_of(std::string_view url) {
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

std::string StoreIdAnswers::fingerprint() const {
  std::string text = builtin_ ? "builtin\n" : "no-builtin\n";
  if (builtin_) {
    for (std::string_view line : vandrel_version_text()) {
      text.append(line).push_back('\n');
    }
    static const std::string kBuiltinKeys = builtin_keys_text(BuiltinKeys{});
    text.append(kBuiltinKeys);
  }
  text.append(files_text_);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(stable_hash(text)));
  return hex;
}
