/*
 * Loads administrators' rules from files and answers each request URL from them before any
 * built-in chain is asked. Loading gathers rules only from files free of errors, can probe them
 * with crafted URLs, and moves them into one FileRuleChain. Per request, rewrite() lets
 * RuleSet::apply() narrow the rules with the literal screen and decide() match and expand them,
 * then picks the filter, the undecided chain or the built-in chain by the outcome. The const
 * request methods write shared mutable scratch and note state, so calls on one chain must not
 * overlap, and undecided() and failure() describe the latest apply.
 */
#include "rules/rule_chain.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "helperkit/file_io.h"
#include "helperkit/visible_bytes.h"

namespace {

// One matcher serves a whole set of rules, so it is sized for the rule with the most groups; no
// rules gives 0.
std::uint32_t most_groups(const std::vector<FileRule>& rules) {
  std::uint32_t most = 0;
  for (const FileRule& rule : rules) {
    most = std::max(most, rule.regex->group_count());
  }
  return most;
}

// Entry i holds the literals of rule i. The order must stay, because the screen's candidate bits
// are used as indexes into the rules.
std::vector<std::vector<std::string>> literals_of(const std::vector<FileRule>& rules) {
  std::vector<std::vector<std::string>> literals;
  literals.reserve(rules.size());
  for (const FileRule& rule : rules) {
    literals.push_back(rule.literals);
  }
  return literals;
}

// The other settings keep their defaults: no undecided chain, no filter, no reply limit and no
// notes.
RuleChainSettings builtin_only(const RewriteChain* builtin) {
  RuleChainSettings settings;
  settings.builtin = builtin;
  return settings;
}

// A steady clock, so setting the system time neither stretches nor cuts short the note interval
// and the probe.
long long seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The screen and the matcher are built from the member rules_, since the parameter has been moved
// from by then. This relies on rules_ being declared before both in the class.
RuleSet::RuleSet(std::vector<FileRule> rules, std::size_t reply_limit, std::int64_t match_time)
    : rules_(std::move(rules)),
      reply_limit_(reply_limit),
      match_time_(match_time),
      screen_(literals_of(rules_)),
      matcher_(most_groups(rules_)) {}

// Tries one rule. A match whose template fits sets the name, reply and `changed`; a failed match
// or an overlong reply is undecided, which returns true with `changed` false, or false when such
// rules are passed over. The budget is the request's, so what earlier rules spent is gone for this
// one.
bool RuleSet::decide(std::size_t rule, std::string_view url, Rewrite* out,
                     bool past_undecided) const {
  const FileRule& r = rules_[rule];
  const RuleMatcher::Result result = matcher_.match(*r.regex, url, &budget_);
  if (result == RuleMatcher::Result::kNoMatch) {
    return false;
  }
  std::string why;
  if (result != RuleMatcher::Result::kMatch) {
    why = matcher_.failure();
  } else {
    out->reply.clear();
    if (expand_template(r, matcher_, url, reply_limit_, &out->reply)) {
      out->rule = r.name;
      out->changed = true;
      return true;
    }
    why = "its reply would be longer than " + std::to_string(reply_limit_) + " bytes";
  }
  // Undecided: the first such rule is the one named.
  if (undecided_ == nullptr) {
    undecided_ = &r;
    failure_ = std::move(why);
  }
  // Drops whatever the template wrote before it hit the limit, so the next rule or chain is handed
  // an empty reply.
  out->reply.clear();
  if (past_undecided) {
    return false;
  }
  out->rule = r.name;
  out->changed = false;
  return true;
}

bool RuleSet::apply(std::string_view url, Rewrite* out, bool past_undecided) const {
  // One budget for all the rules this request tries, renewed here so that nothing carries over
  // from the previous request.
  budget_ = MatchBudget(kRequestMatchUnits, match_time_);
  // failure_ is not cleared, so it means something only while undecided_ is set.
  undecided_ = nullptr;
  screen_.candidates(url, &candidates_);
  std::string_view held;  // the URL as PCRE2 reads it, copied once, when a rule is tried
  for (std::size_t word = 0; word < candidates_.size(); ++word) {
    // Visits the set bits from the lowest up, which keeps the order of the rules: bits &= bits - 1
    // clears the bit just tried. In word 1, bits 0b1010 give rules 64 + 1 = 65 and then 64 + 3 =
    // 67.
    for (std::uint64_t bits = candidates_[word]; bits != 0; bits &= bits - 1) {
      if (held.data() == nullptr) {
        held = matcher_.hold(url);
      }
      if (decide(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)), held, out,
                 past_undecided)) {
        return true;
      }
    }
  }
  return false;
}

// Resets the same request state as apply() and stops at the first undecided rule, so it compares
// with apply() called without past_undecided.
bool RuleSet::apply_unscreened(std::string_view url, Rewrite* out) const {
  budget_ = MatchBudget(kRequestMatchUnits, match_time_);
  undecided_ = nullptr;
  const std::string_view held = matcher_.hold(url);
  for (std::size_t rule = 0; rule < rules_.size(); ++rule) {
    if (decide(rule, held, out, false)) {
      return true;
    }
  }
  return false;
}

FileRuleChain::FileRuleChain(std::vector<FileRule> rules, const RewriteChain* builtin)
    : FileRuleChain(std::move(rules), builtin_only(builtin)) {}

// The settings are copied, but the chains they point to are not owned and must outlive this
// object.
FileRuleChain::FileRuleChain(std::vector<FileRule> rules, const RuleChainSettings& settings)
    : rules_(std::move(rules), settings.reply_limit, settings.match_time), settings_(settings) {}

// The caller's buffer becomes the reply's storage and is handed on to whichever chain answers in
// the end.
Rewrite FileRuleChain::rewrite(std::string_view url, std::string buffer) const {
  Rewrite out;
  out.reply = std::move(buffer);
  const bool past_undecided = settings_.filter != nullptr;
  if (rules_.apply(url, &out, past_undecided)) {
    // A decision can still have an undecided rule behind it: either that rule ended the search
    // (`changed` false), or it was passed over and a later one answered, which the note then
    // names.
    if (rules_.undecided() != nullptr) {
      note_undecided(url, out.changed ? out.rule : std::string_view());
    }
    if (out.changed) {
      return filtered(std::move(out));
    }
    // Without an undecided chain the result goes back with `changed` false and the name of the
    // rule that could not decide.
    if (settings_.undecided == nullptr) {
      return out;
    }
    return settings_.undecided->rewrite(url, std::move(out.reply));
  }
  if (rules_.undecided() != nullptr) {
    // Passed over, and no later rule decided.
    note_undecided(url, {});
    if (settings_.undecided != nullptr) {
      return settings_.undecided->rewrite(url, std::move(out.reply));
    }
  }
  // The one place that calls the built-in chain.
  return settings_.builtin != nullptr ? settings_.builtin->rewrite(url, std::move(out.reply))
                                      : Rewrite{};
}

// Runs the filter on the reply, not on the request URL. The rule name stays that of the file rule,
// whatever the filter changes.
Rewrite FileRuleChain::filtered(Rewrite out) const {
  if (settings_.filter == nullptr) {
    return out;
  }
  Rewrite more = settings_.filter->rewrite(out.reply, std::move(filter_buffer_));
  if (more.changed && more.reply.starts_with(out.reply)) {
    const std::string_view suffix = std::string_view(more.reply).substr(out.reply.size());
    if (!out.reply.ends_with(suffix)) {
      out.reply.append(suffix);
    }
  } else if (more.changed) {
    // The filter did more than append, so its result replaces the whole reply.
    out.reply.swap(more.reply);
  }
  // Takes the storage back for the next request; after the swap above it is the old reply's.
  filter_buffer_ = std::move(more.reply);
  return out;
}

void FileRuleChain::note_undecided(std::string_view url, std::string_view later) const {
  if (settings_.log_fd < 0) {
    return;
  }
  const long long now = settings_.clock != nullptr ? settings_.clock() : seconds_now();
  // noted_ lets the first note through whatever the clock reads. A note 59 seconds after the last
  // is held back, one at 60 is written.
  if (noted_ && now - last_note_ < kNoteInterval) {
    ++held_back_;
    return;
  }
  const FileRule& rule = *rules_.undecided();
  std::string note;
  const std::string where = rule.file + ":" + std::to_string(rule.line);
  note.append(settings_.program).append(": rule ").append(rule.name);
  // A rule without a name of its own may be called by its file and line already; the place is then
  // not repeated.
  if (where != rule.name) {
    note.append(" (").append(where).append(")");
  }
  note.append(" could not decide \"");
  // The cut is made on the URL's own bytes, before they are made visible.
  append_visible(url.substr(0, kMaxQuotedBytes), &note);
  note.append(url.size() > kMaxQuotedBytes ? "...\" (" : "\" (").append(rules_.failure());
  if (!later.empty()) {
    note.append("); the later rule ").append(later).append(" answered it");
  } else {
    note.append(settings_.undecided != nullptr ? "); the built-in rules answered it"
                                               : "); answered ERR, the URL keeps its own key");
  }
  if (held_back_ > 0) {
    note.append(" (").append(std::to_string(held_back_)).append(" more since the last note)");
  }
  note.push_back('\n');
  write_all(settings_.log_fd, note);
  noted_ = true;
  last_note_ = now;
  held_back_ = 0;
}

// Stops at the first crafted URL that a rule cannot finish, so a rule gets at most one warning.
void warn_runaway_rules(const std::vector<FileRule>& rules, std::vector<std::string>* warnings) {
  RuleMatcher matcher(most_groups(rules));
  std::string url;
  const long long stop = seconds_now() + kProbeSeconds;
  for (const FileRule& rule : rules) {
    // Checked only between rules: a rule once begun is tried to its end, even past the deadline.
    if (seconds_now() >= stop) {
      warnings->push_back(rule.file + ":" + std::to_string(rule.line) +
                          ": warning: the rules from this one on were not tried on crafted URLs "
                          "(the check stops after " +
                          std::to_string(kProbeSeconds) + " seconds)");
      break;
    }
    std::vector<std::string> literals = rule.literals;
    if (literals.empty()) {
      literals.emplace_back("http://h/");
    }
    std::string failure;
    const std::string last = rule.regex->last_byte();
    for (const std::string& literal : literals) {
      const std::string head = literal.starts_with("http://") ? "" : "http://h/";
      // Up to 2 runs, 8 fill bytes, 2 ends and 4 shapes, so 128 URLs for each literal. The short
      // run comes first, so a rule that fails on it is shown with a short URL. With
      // ".ads.example.com/" after 30 times "a" and "!", the URL has 9 + 30 + 1 + 17 = 57 bytes.
      for (const std::size_t run : {std::size_t{30}, std::size_t{8000}}) {
        for (const char fill : std::string_view("a0.-/_%=")) {
          for (const std::string_view end : {std::string_view("!"), std::string_view("_")}) {
            // The literal before the run, after it, on both sides, and
            // before it with the byte every match ends with after it.
            for (int shape = 0; shape < 4 && failure.empty(); ++shape) {
              url.assign(head);
              if (shape != 1) {
                url.append(literal);
              }
              url.append(run, fill).append(end);
              if (shape == 1 || shape == 2) {
                url.append(literal);
              } else if (shape == 3) {
                url.append(last);
              }
              // A new budget for each URL, so a failure is due to this rule and this URL alone.
              MatchBudget budget;
              if (matcher.match(*rule.regex, url, &budget) == RuleMatcher::Result::kFailed) {
                failure = matcher.failure();
              }
            }
            // Every enclosing loop must end here too: the warning below quotes `url`, which has to
            // remain the one that failed.
            if (!failure.empty()) {
              break;
            }
          }
          if (!failure.empty()) {
            break;
          }
        }
        if (!failure.empty()) {
          break;
        }
      }
      if (!failure.empty()) {
        break;
      }
    }
    if (failure.empty()) {
      continue;
    }
    std::string warning = rule.file + ":" + std::to_string(rule.line) + ": warning: rule " +
                          rule.name + " cannot be decided on a crafted URL of " +
                          std::to_string(url.size()) + " bytes (" + failure + "): \"";
    append_visible(std::string_view(url).substr(0, kMaxQuotedBytes), &warning);
    warning.append(url.size() > kMaxQuotedBytes ? "...\"" : "\"");
    warning.append(" (a request like it gets the answer of an undecided rule)");
    warnings->push_back(std::move(warning));
  }
}

std::unique_ptr<RewriteChain> load_rule_files(std::span<const std::string_view> files,
                                              const RewriteChain* builtin, std::string* report,
                                              std::string* errors) {
  return load_rule_files(files, builtin_only(builtin), report, errors);
}

// Goes on after a bad file, so that one run reports the problems of all of them; any problem then
// makes the result null. `report` may already list the good files by that time.
std::unique_ptr<RewriteChain> load_rule_files(std::span<const std::string_view> files,
                                              const RuleChainSettings& settings,
                                              std::string* report, std::string* errors,
                                              std::vector<std::string>* contents) {
  std::vector<FileRule> all;
  std::vector<std::string> problems;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path(files[i]);
    // Looks for the same path among the entries before this one, so the second mention is reported
    // and the first is loaded.
    if (std::find(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(i), files[i]) !=
        files.begin() + static_cast<std::ptrdiff_t>(i)) {
      problems.push_back(path + ":0: the file is named twice");
      continue;
    }
    std::string bytes;
    std::string problem;
    if (!read_rule_file(path, &bytes, &problem)) {
      problems.push_back(path + ":0: " + problem);
      continue;
    }
    RuleFile file = parse_rule_file(path, bytes);
    // Done before the errors are looked at, so a file that was read but has bad rules is included.
    if (contents != nullptr) {
      contents->push_back(bytes);
    }
    // Adds name clashes to the file's own errors, so it must run before they are tested and before
    // these rules join `all`.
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
  if (problems.empty() && all.empty() && settings.builtin == nullptr && !files.empty()) {
    // --no-builtin with nothing in the files: nothing would answer.
    problems.push_back(std::string(files.front()) +
                       ":0: no rules in the rule files, and without the built-in rules "
                       "(--no-builtin) nothing would answer a request");
  }
  // Warnings borrow the problem list and are cleared after printing; left in it, they would make
  // the load fail.
  if (problems.empty() && settings.probe) {
    warn_runaway_rules(all, &problems);
    for (const std::string& warning : problems) {
      errors->append(warning).push_back('\n');
    }
    problems.clear();
  }
  for (const std::string& problem : problems) {
    errors->append(problem).push_back('\n');
  }
  if (!problems.empty()) {
    return nullptr;
  }
  return std::make_unique<FileRuleChain>(std::move(all), settings);
}

// The chain keeps pointers into `program`, which must therefore outlive it.
std::unique_ptr<RewriteChain> load_program_rule_files(std::span<const std::string_view> files,
                                                      const Squid34Program& program, bool builtin,
                                                      bool check, std::string* report,
                                                      std::string* errors) {
  RuleChainSettings settings;
  settings.probe = check;
  settings.builtin = builtin ? &program.builtin : nullptr;
  settings.undecided = program.emergency;
  // A program whose emergency chain answers (brenvik-rewrite's filter)
  // filters every file rule's reply with it; one without (store IDs) has
  // nothing to filter with.
  settings.filter = program.emergency;
  settings.reply_limit = program.protocol.value_limit;
  settings.log_fd = STDERR_FILENO;  // the proxy copies it into cache.log
  settings.program = program.name;
  return load_rule_files(files, settings, report, errors);
}
