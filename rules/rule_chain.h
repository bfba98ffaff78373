// The rules of administrators' rule files as a chain in front of a
// program's built-in one, and the loader that vandrel-storeid and
// brenvik-rewrite hand to run_squid34_program (helperkit/squid34_program.h).
//
// For each request URL (an "http://" URL: the loop gives an https URL's
// http twin) the file rules are tried in the order of the files and of
// their lines; the first rule whose regular expression matches decides:
// its template, with the match's groups, is the reply (changed, even when
// it equals the URL), and its name is the rule. When none matches, the
// built-in chain decides (or, without one, nobody: ERR).
//
// A rule whose match PCRE2 cannot finish (its match limit) decides too, with
// the URL unchanged (ERR): taking a later rule in its place could give a key
// that the first matching rule would not have given.
#ifndef RULES_RULE_CHAIN_H_
#define RULES_RULE_CHAIN_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "helperkit/rewrite.h"
#include "pattern/literal_screen.h"
#include "rules/rule_file.h"
#include "rules/rule_regex.h"

// The rules of one or more files, in order, with their screen.
class RuleSet {
 public:
  explicit RuleSet(std::vector<FileRule> rules);
  RuleSet(const RuleSet&) = delete;
  RuleSet& operator=(const RuleSet&) = delete;

  std::size_t size() const { return rules_.size(); }
  const std::vector<FileRule>& rules() const { return rules_; }

  // True when a rule decided `url`, with its name, change and reply in *out.
  bool apply(std::string_view url, Rewrite* out) const;

  // The same answer, every rule matched in turn without the screen. For the
  // tests.
  bool apply_unscreened(std::string_view url, Rewrite* out) const;

 private:
  bool decide(std::size_t rule, std::string_view url, Rewrite* out) const;  // false: no match

  std::vector<FileRule> rules_;
  LiteralScreen screen_;
  // Scratch memory of every request.
  mutable RuleMatcher matcher_;
  mutable std::vector<std::uint64_t> candidates_;
};

// File rules, then (when not null) the built-in chain.
class FileRuleChain final : public RewriteChain {
 public:
  FileRuleChain(std::vector<FileRule> rules, RewriteStep builtin);
  Rewrite rewrite(std::string_view url, std::string buffer) const override;
  const RuleSet& rules() const { return rules_; }

 private:
  RuleSet rules_;
  RewriteStep builtin_;
};

// Reads and parses `files` in order (a RuleFileLoader, helperkit/squid34_program.h).
// Problems of a file that cannot be read are on line 0: "FILE:0: cannot
// read the file: No such file or directory". Rule names must be unique
// across all the files.
std::unique_ptr<RewriteChain> load_rule_files(std::span<const std::string_view> files,
                                              RewriteStep builtin, std::string* report,
                                              std::string* errors);

#endif  // RULES_RULE_CHAIN_H_
