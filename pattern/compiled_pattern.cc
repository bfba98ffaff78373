#include "pattern/compiled_pattern.h"

#include <regex.h>

#include <clocale>
#include <cstring>
#include <optional>

#include "pattern/syntax.h"

namespace {

// True when the process runs in the C locale, whose byte semantics the
// prefilter assumes: one byte is one character, and a range is the byte
// values between its ends.
bool in_c_locale() {
  for (const int category : {LC_CTYPE, LC_COLLATE}) {
    const char* name = std::setlocale(category, nullptr);
    if (name == nullptr || (std::strcmp(name, "C") != 0 && std::strcmp(name, "POSIX") != 0)) {
      return false;
    }
  }
  return true;
}

}  // namespace

void CompiledPattern::RegexFree::operator()(re_pattern_buffer* regex) const {
  regfree(regex);
  delete regex;
}

CompiledPattern::CompiledPattern(std::string_view pattern) : pattern_(pattern) {
  // The pattern is a C string to regcomp, as it is to regexMatch. REG_NOSUB:
  // only whether a match exists is asked, which lets the search stop at the
  // first match instead of looking for the longest.
  const std::string text(searched_part(pattern_));
  auto compiled = std::make_unique<regex_t>();
  if (regcomp(compiled.get(), text.c_str(), REG_EXTENDED | REG_NEWLINE | REG_NOSUB) != 0) {
    return;
  }
  regex_.reset(compiled.release());
  if (in_c_locale()) {
    if (const std::optional<PatternNode> tree = parse_pattern(text)) {
      prefilter_ = Prefilter(*tree);
    }
  }
}

bool CompiledPattern::matches(std::string_view subject) const {
  if (!regex_) {
    return false;
  }
  subject = searched_part(subject);
  switch (prefilter_.check(subject)) {
    case Prefilter::Answer::kNoMatch:
      return false;
    case Prefilter::Answer::kMatch:
      return true;
    case Prefilter::Answer::kSearch:
      break;
  }
  return run_regex(subject);
}

bool CompiledPattern::search(std::string_view subject) const {
  return regex_ != nullptr && run_regex(searched_part(subject));
}

bool CompiledPattern::run_regex(std::string_view subject) const {
  // regexec reads a C string, so it gets a terminated copy: the subject is
  // a view into a longer buffer. (REG_STARTEND would bound the search
  // without a copy, but a sanitizer's regexec interceptor measures the
  // subject with strlen all the same.)
  const std::string text(subject);
  return regexec(regex_.get(), text.c_str(), 0, nullptr, 0) == 0;
}

std::string_view searched_part(std::string_view subject) {
  if (subject.empty()) {
    return subject;  // its data() may be null, which memchr must not see
  }
  const void* nul = std::memchr(subject.data(), '\0', subject.size());
  if (nul == nullptr) {
    return subject;
  }
  return subject.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - subject.data()));
}
