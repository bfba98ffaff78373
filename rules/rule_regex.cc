#include "rules/rule_regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <cstdlib>

namespace {

// The JIT stack grows on demand up to this size; a match that needs more
// (deep backtracking over a very long URL) fails instead of crashing.
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 8 * 1024 * 1024;

// RuleMatcher::error_ when the request's budget stopped a match (PCRE2's
// own codes are negative).
constexpr int kBudgetSpent = 1;
// ... and when the request's time ran out.
constexpr int kTimeSpent = 2;

PCRE2_SPTR bytes_of(std::string_view text) {
  // PCRE2 wants a pointer even for an empty subject.
  return reinterpret_cast<PCRE2_SPTR>(text.data() != nullptr ? text.data() : "");
}

std::int64_t steady_nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Compiles `pattern` as a rule's pattern is compiled, without the JIT.
pcre2_code* compile_bytes(std::string_view pattern, std::string* error, std::size_t* offset) {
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
  }
  return compiled;
}

// The processor time this thread has used, in nanoseconds.
std::int64_t thread_nanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Whether `watch` has processor time left. The steady clock is read first,
// which costs next to nothing: the processor time cannot have run out
// before the time on the wall has, so it is read only then, and the wall
// deadline moved to where it could run out next. A busy machine, which
// gives the program less of each millisecond, thus never cuts a match
// short.
bool time_left(RuleMatcher::Watch* watch) {
  const std::int64_t now = steady_nanoseconds();
  if (now < watch->wall) {
    return true;
  }
  const std::int64_t used = thread_nanoseconds();
  if (used >= watch->cpu) {
    return false;
  }
  watch->wall = now + (watch->cpu - used);
  return true;
}

// PCRE2 calls it at every place of the subject where it tries a match:
// past the deadline, the match stops (with PCRE2_ERROR_CALLOUT).
int deadline_callout(pcre2_callout_block* block, void* data) {
  if (block->callout_number != kDeadlineCallout) {
    return 0;
  }
  auto* watch = static_cast<RuleMatcher::Watch*>(data);
  if (time_left(watch)) {
    return 0;
  }
  watch->expired = true;
  return PCRE2_ERROR_CALLOUT;
}

}  // namespace

std::unique_ptr<RuleRegex> RuleRegex::compile(std::string_view pattern, std::string* error,
                                              std::size_t* offset, std::size_t memory_limit) {
  // The pattern as written is compiled first: its errors, its offsets and
  // its size are those the administrator must see.
  pcre2_code* plain = compile_bytes(pattern, error, offset);
  if (plain == nullptr) {
    return nullptr;
  }
  std::uint32_t groups = 0;
  pcre2_pattern_info(plain, PCRE2_INFO_CAPTURECOUNT, &groups);
  std::size_t size = 0;
  pcre2_pattern_info(plain, PCRE2_INFO_SIZE, &size);
  pcre2_code_free(plain);
  if (size > memory_limit) {
    *error = "compiled, it would take " + std::to_string(size / 1024) + " KiB, more than the " +
             std::to_string(memory_limit / 1024) + " KiB a rule may take";
    *offset = pattern.size();
    return nullptr;
  }
  // Then the same pattern with the deadline callout in front of it, after
  // the options that must begin a pattern ("(*NO_JIT)", "(*LIMIT_MATCH=9)").
  // "\E" ends a "\Q" left open at the end (elsewhere PCRE2 ignores it). The
  // group is not capturing and the callout matches nothing, so the pattern
  // means what it meant.
  std::size_t head = 0;
  while (pattern.substr(head).starts_with("(*")) {
    const std::size_t close = pattern.find(')', head);
    const std::string_view verb = pattern.substr(head + 2, close - head - 2);
    if (close == std::string_view::npos ||
        verb.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_=0123456789") != std::string_view::npos) {
      break;
    }
    head = close + 1;
  }
  std::string wrapped(pattern.substr(0, head));
  wrapped.append("(?C").append(std::to_string(kDeadlineCallout)).append(")(?:");
  wrapped.append(pattern.substr(head)).append("\\E)");
  pcre2_code* compiled = compile_bytes(wrapped, error, offset);
  std::uint32_t wrapped_groups = 0;
  if (compiled != nullptr) {
    pcre2_pattern_info(compiled, PCRE2_INFO_CAPTURECOUNT, &wrapped_groups);
  }
  if (compiled == nullptr || wrapped_groups != groups) {
    // Only a pattern that ends inside a "(?x)" comment gets here.
    pcre2_code_free(compiled);
    *error = "the pattern ends inside a comment or another open construct; close it";
    *offset = pattern.size();
    return nullptr;
  }
  // Without a JIT (a platform PCRE2 has none for, or (*NO_JIT)) the
  // interpreter matches.
  pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
  std::size_t jit_size = 0;
  pcre2_pattern_info(compiled, PCRE2_INFO_JITSIZE, &jit_size);
  pcre2_pattern_info(compiled, PCRE2_INFO_SIZE, &size);
  return std::unique_ptr<RuleRegex>(new RuleRegex(compiled, groups, jit_size != 0, size + jit_size));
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
  pcre2_set_callout(context_, deadline_callout, &watch_);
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
  // The request's time runs from its first match.
  if (budget->cpu_deadline_ == 0) {
    budget->wall_deadline_ = steady_nanoseconds() + budget->time_;
    budget->cpu_deadline_ = thread_nanoseconds() + budget->time_;
  }
  Watch watch{budget->wall_deadline_, budget->cpu_deadline_, false};
  if (time_left(&watch)) {
    budget->wall_deadline_ = watch.wall;
  } else {
    // A short try of its own, up to twice the request's time.
    const std::int64_t used = thread_nanoseconds();
    const std::int64_t end = budget->cpu_deadline_ + budget->time_;
    if (used >= end) {
      error_ = kTimeSpent;
      return Result::kFailed;
    }
    watch.cpu = std::min(used + budget->time_ / 4, end);
    watch.wall = steady_nanoseconds() + (watch.cpu - used);
  }
  watch_ = watch;
  const std::uint64_t weight = regex.jit_ ? 1 : kInterpreterWeight;
  std::uint64_t units = kFirstTryUnits;
  for (bool first = true;; first = false) {
    pcre2_set_match_limit(context_, static_cast<std::uint32_t>(units / weight));
    const int rc =
        pcre2_match(regex.code_, bytes_of(subject), subject.size(), 0, 0, data_, context_);
    if (watch_.expired) {
      error_ = kTimeSpent;
      return Result::kFailed;
    }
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
  if (error_ == kTimeSpent) {
    return "the request's matching time is spent";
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
