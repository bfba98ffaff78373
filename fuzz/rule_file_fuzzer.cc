// Fuzz target: the rule-file parser and the rules it makes
// (rules/rule_file.h, rules/rule_chain.h).
//
// The input is split at 0xFF bytes (fuzz_support.h): the first field is the
// bytes of a rule file, the others are request URLs. For every input:
//   - the parser gives rules or problems, never both; each problem is one
//     line "r.rules:LINE: what" with LINE a number;
//   - each rule has a name of the safe bytes (letters, digits, _ - . :), an
//     expression without blanks at its ends, a compiled regex, and a template
//     whose groups the regex has;
// and, when the file has at most 32 rules, for every URL:
//   - a rule whose regex matches the URL holds one of its literals (the
//     screen's promise);
//   - the screened rule set decides exactly as trying every rule in turn
//     (same rule, change and reply), and a changed reply is the template
//     with the groups filled in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "rules/rule_chain.h"
#include "rules/rule_file.h"
#include "rules/rule_regex.h"

namespace {

constexpr std::size_t kMaxRules = 32;

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ':';
}

bool is_blank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

void check_problem(const std::string& problem, std::string_view input) {
  fuzz_check(problem.starts_with("r.rules:"), "a problem begins with the file name", input);
  std::size_t i = std::string_view("r.rules:").size();
  const std::size_t digits = i;
  while (i < problem.size() && problem[i] >= '0' && problem[i] <= '9') {
    ++i;
  }
  fuzz_check(i > digits && problem.compare(i, 2, ": ") == 0, "a problem is FILE:LINE: what", input);
  fuzz_check(problem.find('\n') == std::string::npos, "a problem is one line", input);
}

void check_rule(const FileRule& rule, std::string_view input) {
  fuzz_check(!rule.name.empty(), "a rule has a name", input);
  for (char c : rule.name) {
    fuzz_check(is_name_byte(c), "a rule name is made of safe bytes", input);
  }
  fuzz_check(!rule.expression.empty() && !is_blank(rule.expression.front()) &&
                 !is_blank(rule.expression.back()),
             "an expression is trimmed", input);
  fuzz_check(rule.regex != nullptr, "a rule's regex is compiled", input);
  for (const TemplatePiece& piece : rule.pieces) {
    fuzz_check(piece.group <= rule.regex->group_count(), "a template names groups the regex has",
               input);
    for (char c : piece.text) {
      fuzz_check(static_cast<unsigned char>(c) > 0x20 && c != 0x7f,
                 "a template holds no blank or control byte", input);
    }
  }
  for (const std::string& literal : rule.literals) {
    fuzz_check(!literal.empty(), "no empty literal", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> fields = split_fields(data, size, 1);
  RuleFile file = parse_rule_file("r.rules", fields[0]);
  fuzz_check(file.errors.empty() || file.rules.empty(), "rules or problems, not both", input);
  for (const std::string& problem : file.errors) {
    check_problem(problem, input);
  }
  for (const FileRule& rule : file.rules) {
    check_rule(rule, input);
  }
  if (file.rules.empty() || file.rules.size() > kMaxRules) {
    return 0;
  }

  // Each rule on its own: a match holds one of the rule's literals.
  std::uint32_t most_groups = 0;
  for (const FileRule& rule : file.rules) {
    most_groups = std::max(most_groups, rule.regex->group_count());
  }
  RuleMatcher matcher(most_groups);
  for (std::size_t f = 1; f < fields.size(); ++f) {
    for (const FileRule& rule : file.rules) {
      if (rule.literals.empty() ||
          matcher.match(*rule.regex, fields[f]) != RuleMatcher::Result::kMatch) {
        continue;
      }
      bool found = false;
      for (const std::string& literal : rule.literals) {
        found = found || fields[f].find(literal) != std::string_view::npos;
      }
      fuzz_check(found, "a URL that a rule matches holds one of the rule's literals", input);
    }
  }

  const RuleSet rules(std::move(file.rules));
  for (std::size_t f = 1; f < fields.size(); ++f) {
    const std::string_view url = fields[f];
    Rewrite screened;
    Rewrite plain;
    const bool hit = rules.apply(url, &screened);
    const bool plain_hit = rules.apply_unscreened(url, &plain);
    // A request left undecided by the bounds of matching (a rule decided
    // nothing: not changed) may differ: trying the rules that the screen
    // skips spends the request's budget too.
    if ((hit && !screened.changed) || (plain_hit && !plain.changed)) {
      continue;
    }
    fuzz_check(hit == plain_hit, "screened and unscreened: both decide or neither", input);
    if (!hit) {
      continue;
    }
    fuzz_check(screened.rule == plain.rule && screened.changed == plain.changed &&
                   screened.reply == plain.reply,
               "screened and unscreened: the same decision", input);
    if (!screened.changed) {
      continue;
    }
    // The reply: the deciding rule's template with its groups.
    const FileRule* decided = nullptr;
    for (const FileRule& rule : rules.rules()) {
      if (rule.name == screened.rule) {
        decided = &rule;
      }
    }
    fuzz_check(decided != nullptr, "the deciding rule is one of the file's", input);
    fuzz_check(matcher.match(*decided->regex, url) == RuleMatcher::Result::kMatch,
               "the deciding rule matches", input);
    std::string want;
    for (const TemplatePiece& piece : decided->pieces) {
      want += piece.text;
      if (piece.group != 0) {
        want += matcher.group(url, piece.group);
      }
    }
    fuzz_check(want == screened.reply, "the reply is the template with the groups", input);
  }
  return 0;
}
