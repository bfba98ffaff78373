// The rules of administrators' rule files as a chain in front of a
// program's built-in one, and the loader that vandrel-storeid and
// brenvik-rewrite hand to run_squid34_program (helperkit/squid34_program.h),
// load_program_rule_files.
//
// For each request URL (an "http://" URL: the loop gives an https URL's
// http twin) the file rules are tried in the order of the files and of
// their lines; the first rule whose regular expression matches decides:
// its template, with the match's groups, is the reply (changed, even when
// it equals the URL), and its name is the rule. When none matches, the
// built-in chain decides (or, without one, nobody: ERR).
//
// A rule that cannot be decided -- PCRE2 cannot finish its match within
// the bounds of rule_regex.h (the rule's, or the request's across the rules
// it tried), or its template makes a reply longer than the program can use
// -- ends the file rules too: taking a later rule in its place could give a
// key or URL that the first matching rule would not have given. The request
// is then answered by the chain's `undecided` chain: brenvik-rewrite gives it
// its built-in SafeSearch rules (whatever --no-builtin says), so a client
// cannot take its search past the filter by crafting a URL that one rule
// cannot finish; vandrel-storeid has none, and answers ERR (the URL keeps its
// own key). brenvik-rewrite, a filter, also passes such a rule over and
// tries the later ones (an administrator's own filter rule further down is
// not skipped), and filters every file rule's reply with its built-in rules
// (RuleChainSettings::filter): a rule file can add to the filter, never take
// from it. Such requests are noted on the chain's log, at most one line a
// minute, naming the rule:
//   brenvik-rewrite: rule ad_blank (/etc/squid/r.rules:1) could not decide
//   "http://www.google.com/search?q=..." (the rule's match limit); the
//   built-in rules answered it
// (one line; "(N more since the last note)" when some were held back).
#ifndef RULES_RULE_CHAIN_H_
#define RULES_RULE_CHAIN_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "helperkit/rewrite.h"
#include "helperkit/squid34_program.h"
#include "pattern/literal_screen.h"
#include "rules/rule_file.h"
#include "rules/rule_regex.h"

// No limit on the length of a rule's reply.
inline constexpr std::size_t kNoReplyLimit = static_cast<std::size_t>(-1);

// The rules of one or more files, in order, with their screen.
class RuleSet {
 public:
  // A reply longer than `reply_limit` cannot be decided (see above).
  // A request's matching may take `match_time` nanoseconds (rule_regex.h).
  explicit RuleSet(std::vector<FileRule> rules, std::size_t reply_limit = kNoReplyLimit,
                   std::int64_t match_time = kRequestMatchTime);
  RuleSet(const RuleSet&) = delete;
  RuleSet& operator=(const RuleSet&) = delete;

  std::size_t size() const { return rules_.size(); }
  const std::vector<FileRule>& rules() const { return rules_; }

  // True when a rule decided `url`, with its name, change and reply in *out.
  // A rule that cannot be decided decides too, with `changed` false; then
  // undecided() is that rule and failure() says why. With
  // `past_undecided`, a rule that cannot be decided is passed over instead
  // (undecided() and failure() name the first one), and a later rule may
  // decide.
  bool apply(std::string_view url, Rewrite* out, bool past_undecided = false) const;
  const FileRule* undecided() const { return undecided_; }
  const std::string& failure() const { return failure_; }

  // The same answer, every rule matched in turn without the screen. For the
  // tests.
  bool apply_unscreened(std::string_view url, Rewrite* out) const;

 private:
  // false: no match, or (with `past_undecided`) no decision
  bool decide(std::size_t rule, std::string_view url, Rewrite* out, bool past_undecided) const;

  std::vector<FileRule> rules_;
  std::size_t reply_limit_;
  std::int64_t match_time_;
  LiteralScreen screen_;
  // Scratch memory of every request.
  mutable RuleMatcher matcher_;
  mutable std::vector<std::uint64_t> candidates_;
  mutable MatchBudget budget_;
  mutable const FileRule* undecided_ = nullptr;
  mutable std::string failure_;
};

// How a program's file rules are put in front of its built-in chain.
struct RuleChainSettings {
  const RewriteChain* builtin = nullptr;    // when no file rule matched (null: ERR)
  const RewriteChain* undecided = nullptr;  // when a rule cannot be decided (null: ERR)
  // A filter (brenvik-rewrite's SafeSearch rules; null: none) applied to
  // every reply of a file rule, so that no file rule undoes it (a suffix
  // that the reply already ends with is not added again). With a filter, a
  // rule that cannot be decided is passed over: the later rules are tried,
  // and their replies filtered too, and `undecided` answers only when none
  // of them decides. An administrator's own filter rule further down is
  // never skipped.
  const RewriteChain* filter = nullptr;
  std::size_t reply_limit = kNoReplyLimit;  // the longest reply the program can use
  std::int64_t match_time = kRequestMatchTime;  // a request's matching time, in nanoseconds
  // The note of an undecided request goes to `log_fd` (-1: nowhere), and
  // begins with `program`.
  int log_fd = -1;
  std::string_view program;
  // Seconds on a clock that never goes back (tests give their own).
  long long (*clock)() = nullptr;
  // Loading (--check): also try every rule on URLs made to make it
  // backtrack, and warn about each one it cannot decide (runaway_rules).
  bool probe = false;
};

// File rules, then (when not null) the built-in chain.
class FileRuleChain final : public RewriteChain {
 public:
  FileRuleChain(std::vector<FileRule> rules, const RewriteChain* builtin);
  FileRuleChain(std::vector<FileRule> rules, const RuleChainSettings& settings);
  Rewrite rewrite(std::string_view url, std::string buffer) const override;
  const RuleSet& rules() const { return rules_; }

 private:
  // `later`: the rule that answered in its place; empty: none did.
  void note_undecided(std::string_view url, std::string_view later) const;
  Rewrite filtered(Rewrite out) const;

  RuleSet rules_;
  RuleChainSettings settings_;
  // The rate limit of the notes: when the last one was written, how many
  // were held back since.
  mutable long long last_note_ = 0;
  mutable bool noted_ = false;
  mutable std::size_t held_back_ = 0;
  mutable std::string filter_buffer_;  // the filter's scratch memory
};

// Seconds between two notes of undecided requests.
inline constexpr long long kNoteInterval = 60;

// Tries each rule on URLs made to make it backtrack (its literals around
// long runs of one byte, up to 8 KB) within the bounds of a request, and
// appends a "FILE:LINE: warning: ..." line for each rule that one of them
// leaves undecided. A warning is a fact (the URL is shown); no warning is
// no proof that a rule cannot run away.
// The probe ends after kProbeSeconds, and then says from which rule on it
// did not try (so --check ends in seconds on any file).
inline constexpr long long kProbeSeconds = 10;
void warn_runaway_rules(const std::vector<FileRule>& rules, std::vector<std::string>* warnings);

// Reads and parses `files` in order (load_program_rule_files, below, does it
// for the programs). Problems of a file that cannot be read are on line 0: "FILE:0: cannot
// read the file: No such file or directory". Rule names must be unique
// across all the files. With `contents`, the bytes of each file read are
// appended to it, in order (a caller that names the rules by their text
// reads them no second time).
std::unique_ptr<RewriteChain> load_rule_files(std::span<const std::string_view> files,
                                              const RuleChainSettings& settings,
                                              std::string* report, std::string* errors,
                                              std::vector<std::string>* contents = nullptr);
std::unique_ptr<RewriteChain> load_rule_files(std::span<const std::string_view> files,
                                              const RewriteChain* builtin, std::string* report,
                                              std::string* errors);

// The RuleFileLoader (helperkit/squid34_program.h) of vandrel-storeid and
// brenvik-rewrite: `program`'s replies end at its value limit, and a
// request a rule cannot decide goes to its emergency chain (vandrel-storeid:
// none, ERR; brenvik-rewrite: the built-in SafeSearch rules), noted on
// standard error.
std::unique_ptr<RewriteChain> load_program_rule_files(std::span<const std::string_view> files,
                                                      const Squid34Program& program, bool builtin,
                                                      bool check, std::string* report,
                                                      std::string* errors);

#endif  // RULES_RULE_CHAIN_H_
