#include "rules/rule_regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The JIT stack grows on demand up to this size; a match that needs more
// (deep backtracking over a very long URL) fails instead of crashing.
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 8 * 1024 * 1024;

// RuleMatcher::error_ when the request's budget stopped a match (PCRE2's
// own codes are negative).
constexpr int kBudgetSpent = 1;

PCRE2_SPTR bytes_of(std::string_view text) {
  // PCRE2 wants a pointer even for an empty subject.
  return reinterpret_cast<PCRE2_SPTR>(text.data() != nullptr ? text.data() : "");
}

}  // namespace

std::unique_ptr<RuleRegex> RuleRegex::compile(std::string_view pattern, std::string* error,
                                              std::size_t* offset) {
  // The newline and \R conventions are set here, not left to how PCRE2 was
  // built: Perl's "." and "$" know LF only, its \R every line break.
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context == nullptr) {
    std::abort();
  }
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  pcre2_set_bsr(context, PCRE2_BSR_UNICODE);
  int code = 0;
  PCRE2_SIZE at = 0;
  pcre2_code* compiled = pcre2_compile(bytes_of(pattern), pattern.size(),
                                       PCRE2_NEVER_UTF | PCRE2_NEVER_UCP | PCRE2_NEVER_BACKSLASH_C,
                                       &code, &at, context);
  pcre2_compile_context_free(context);
  if (compiled == nullptr) {
    PCRE2_UCHAR message[256];
    const int n = pcre2_get_error_message(code, message, sizeof message);
    error->assign(reinterpret_cast<const char*>(message), n > 0 ? static_cast<std::size_t>(n) : 0);
    *offset = at;
    return nullptr;
  }
  // Without a JIT (a platform PCRE2 has none for, or (*NO_JIT)) the
  // interpreter matches.
  pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
  std::uint32_t groups = 0;
  pcre2_pattern_info(compiled, PCRE2_INFO_CAPTURECOUNT, &groups);
  std::size_t jit_size = 0;
  pcre2_pattern_info(compiled, PCRE2_INFO_JITSIZE, &jit_size);
  return std::unique_ptr<RuleRegex>(new RuleRegex(compiled, groups, jit_size != 0));
}

std::string RuleRegex::last_byte() const {
  std::uint32_t type = 0;
  std::uint32_t unit = 0;
  pcre2_pattern_info(code_, PCRE2_INFO_LASTCODETYPE, &type);
  if (type == 0 || pcre2_pattern_info(code_, PCRE2_INFO_LASTCODEUNIT, &unit) != 0) {
    return {};
  }
  return std::string(1, static_cast<char>(unit));
}

RuleRegex::~RuleRegex() {
  pcre2_code_free(code_);
}

RuleMatcher::RuleMatcher(std::uint32_t max_groups) {
  data_ = pcre2_match_data_create(max_groups + 1, nullptr);
  context_ = pcre2_match_context_create(nullptr);
  if (data_ == nullptr || context_ == nullptr) {
    std::abort();
  }
  stack_ = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
  if (stack_ != nullptr) {
    pcre2_jit_stack_assign(context_, nullptr, stack_);
  }
  pcre2_set_depth_limit(context_, kDepthLimit);
  pcre2_set_heap_limit(context_, kHeapLimitKiB);
}

RuleMatcher::~RuleMatcher() {
  pcre2_jit_stack_free(stack_);
  pcre2_match_context_free(context_);
  pcre2_match_data_free(data_);
}

std::string_view RuleMatcher::hold(std::string_view subject) {
  constexpr std::size_t kSubjectPadding = 64;
  subject_.assign(subject).append(kSubjectPadding, '\0');
  return std::string_view(subject_.data(), subject.size());
}

RuleMatcher::Result RuleMatcher::match(const RuleRegex& regex, std::string_view subject,
                                       MatchBudget* budget) {
  if (subject.data() != subject_.data()) {
    subject = hold(subject);
  }
  const std::uint64_t weight = regex.jit_ ? 1 : kInterpreterWeight;
  std::uint64_t units = kFirstTryUnits;
  for (bool first = true;; first = false) {
    pcre2_set_match_limit(context_, static_cast<std::uint32_t>(units / weight));
    const int rc =
        pcre2_match(regex.code_, bytes_of(subject), subject.size(), 0, 0, data_, context_);
    if (!first || rc == PCRE2_ERROR_MATCHLIMIT) {
      budget->left_ -= std::min(budget->left_, units);
    }
    if (rc >= 0) {
      return Result::kMatch;
    }
    if (rc == PCRE2_ERROR_NOMATCH) {
      return Result::kNoMatch;
    }
    // The budget, not the rule's own bound, stopped it: the budget is spent.
    const bool budget_bound = units < kRuleMatchUnits && !first;
    error_ = rc == PCRE2_ERROR_MATCHLIMIT && budget_bound ? kBudgetSpent : rc;
    if (rc != PCRE2_ERROR_MATCHLIMIT || !first) {
      return Result::kFailed;
    }
    // The second try: what the budget has left, up to the rule's bound.
    units = std::min(budget->left_, kRuleMatchUnits);
    if (units <= kFirstTryUnits) {
      error_ = kBudgetSpent;
      return Result::kFailed;
    }
  }
}

std::string RuleMatcher::failure() const {
  if (error_ == kBudgetSpent) {
    return "the request's matching budget is spent";
  }
  if (error_ == PCRE2_ERROR_MATCHLIMIT) {
    return "the rule's match limit";
  }
  PCRE2_UCHAR message[256];
  const int n = pcre2_get_error_message(error_, message, sizeof message);
  return std::string(reinterpret_cast<const char*>(message),
                     n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string_view RuleMatcher::group(std::string_view subject, std::uint32_t n) const {
  if (n >= pcre2_get_ovector_count(data_)) {
    return {};
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_);
  const PCRE2_SIZE start = ovector[2 * n];
  const PCRE2_SIZE end = ovector[2 * n + 1];
  if (start == PCRE2_UNSET || start > end || end > subject.size()) {
    return {};
  }
  return subject.substr(start, end - start);
}
