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
      banner_image(VANDREL_BANNER_IMAGE),
      value_limit(vandrel_storeid_program().protocol.value_limit),
      over_limit_key(vandrel_storeid_program().protocol.over_limit_key) {}

namespace {

// The limit on a key's length, which the rule files' keys share.
void append_key_limit(const BuiltinKeys& keys, std::string* text) {
  text->append("value limit ").append(std::to_string(keys.value_limit));
  text->append(" ").append(keys.over_limit_key).push_back('\n');
}

}  // namespace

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
    field(rule.reach.domains);  // the hosts whose tunnels count under the rule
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
  append_key_limit(keys, &text);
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
  // The fingerprint names each file by the bytes that were loaded.
  const std::vector<std::string_view> paths(rules.rule_files.begin(), rules.rule_files.end());
  std::string loaded;
  std::string problems;
  std::vector<std::string> contents;
  RuleChainSettings settings;
  settings.builtin = builtin_ ? &vandrel_storeid_program().builtin : nullptr;
  files_ = load_rule_files(paths, settings, &loaded, &problems, &contents);
  if (files_ == nullptr) {
    *error = problems;
    while (!error->empty() && error->back() == '\n') {
      error->pop_back();
    }
    return false;
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    files_text_.append(paths[i]).push_back('\n');
    files_text_.append(std::to_string(stable_hash(contents[i]))).push_back('\n');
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
  const Squid34Program& program = vandrel_storeid_program();
  const RewriteChain& chain = files_ != nullptr ? *files_ : program.builtin;
  const Squid34Answer reply = answer_request(program.protocol, url, &scratch_, chain);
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
  } else {
    append_key_limit(BuiltinKeys{}, &text);
  }
  text.append(files_text_);
  return hash_text(stable_hash(text));
}
