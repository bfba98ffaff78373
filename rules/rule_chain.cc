#include "rules/rule_chain.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

#include "helperkit/file_io.h"

namespace {

std::uint32_t most_groups(const std::vector<FileRule>& rules) {
  std::uint32_t most = 0;
  for (const FileRule& rule : rules) {
    most = std::max(most, rule.regex->group_count());
  }
  return most;
}

std::vector<std::vector<std::string>> literals_of(const std::vector<FileRule>& rules) {
  std::vector<std::vector<std::string>> literals;
  literals.reserve(rules.size());
  for (const FileRule& rule : rules) {
    literals.push_back(rule.literals);
  }
  return literals;
}


}  // namespace

RuleSet::RuleSet(std::vector<FileRule> rules)
    : rules_(std::move(rules)), screen_(literals_of(rules_)), matcher_(most_groups(rules_)) {}

bool RuleSet::decide(std::size_t rule, std::string_view url, Rewrite* out) const {
  const FileRule& r = rules_[rule];
  const RuleMatcher::Result result = matcher_.match(*r.regex, url);
  if (result == RuleMatcher::Result::kNoMatch) {
    return false;
  }
  out->rule = r.name;
  out->reply.clear();
  out->changed = result == RuleMatcher::Result::kMatch;
  if (out->changed) {
    expand_template(r, matcher_, url, &out->reply);
  } else {
    out->reply.assign(url);
  }
  return true;
}

bool RuleSet::apply(std::string_view url, Rewrite* out) const {
  screen_.candidates(url, &candidates_);
  std::string_view held;  // the URL as PCRE2 reads it, copied once, when a rule is tried
  for (std::size_t word = 0; word < candidates_.size(); ++word) {
    for (std::uint64_t bits = candidates_[word]; bits != 0; bits &= bits - 1) {
      if (held.data() == nullptr) {
        held = matcher_.hold(url);
      }
      if (decide(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)), held, out)) {
        return true;
      }
    }
  }
  return false;
}

bool RuleSet::apply_unscreened(std::string_view url, Rewrite* out) const {
  const std::string_view held = matcher_.hold(url);
  for (std::size_t rule = 0; rule < rules_.size(); ++rule) {
    if (decide(rule, held, out)) {
      return true;
    }
  }
  return false;
}

FileRuleChain::FileRuleChain(std::vector<FileRule> rules, RewriteStep builtin)
    : rules_(std::move(rules)), builtin_(builtin) {}

Rewrite FileRuleChain::rewrite(std::string_view url, std::string buffer) const {
  Rewrite out;
  if (rules_.apply(url, &out)) {
    return out;
  }
  // The one place that calls the built-in chain.
  return builtin_ != nullptr ? builtin_(url, std::move(buffer)) : Rewrite{};
}

std::unique_ptr<RewriteChain> load_rule_files(std::span<const std::string_view> files,
                                              RewriteStep builtin, std::string* report,
                                              std::string* errors) {
  std::vector<FileRule> all;
  std::vector<std::string> problems;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path(files[i]);
    if (std::find(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(i), files[i]) !=
        files.begin() + static_cast<std::ptrdiff_t>(i)) {
      problems.push_back(path + ":0: the file is named twice");
      continue;
    }
    std::string bytes;
    int error = 0;
    if (!read_file(path, &bytes, &error)) {
      problems.push_back(path + ":0: cannot read the file: " + std::strerror(error));
      continue;
    }
    RuleFile file = parse_rule_file(path, bytes);
    check_rule_names(all, file.rules, &file.errors);
    if (!file.errors.empty()) {
      problems.insert(problems.end(), file.errors.begin(), file.errors.end());
      continue;
    }
    report->append(std::to_string(file.rules.size()))
        .append(file.rules.size() == 1 ? " rule from " : " rules from ")
        .append(path)
        .push_back('\n');
    std::move(file.rules.begin(), file.rules.end(), std::back_inserter(all));
  }
  for (const std::string& problem : problems) {
    errors->append(problem).push_back('\n');
  }
  if (!problems.empty()) {
    return nullptr;
  }
  return std::make_unique<FileRuleChain>(std::move(all), builtin);
}
