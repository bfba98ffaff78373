#include "pattern/compiled_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>

#include "helperkit/url_toolkit.h"
#include "pattern/syntax.h"

namespace {

// True when the process runs in the C locale, whose byte semantics the
// syntax and the prefilter assume: one byte is one character, and a range
// is the byte values between its ends.
bool in_c_locale() {
  for (const int category : {LC_CTYPE, LC_COLLATE}) {
    const char* name = std::setlocale(category, nullptr);
    if (name == nullptr || (std::strcmp(name, "C") != 0 && std::strcmp(name, "POSIX") != 0)) {
      return false;
    }
  }
  return true;
}

// A byte as PCRE2 reads it in any context: a letter or digit as itself,
// anything else by its code.
void append_byte(unsigned char byte, std::string* out) {
  if (std::isalnum(byte)) {
    out->push_back(static_cast<char>(byte));
    return;
  }
  char code[8];
  std::snprintf(code, sizeof code, "\\x{%02x}", byte);
  out->append(code);
}

void append_source(const PatternNode& node, std::string* out) {
  using Kind = PatternNode::Kind;
  switch (node.kind) {
    case Kind::kByte: {
      const std::size_t count = node.bytes.count();
      if (count == 0) {
        out->append("(*FAIL)");
      } else if (count == 1) {
        for (unsigned b = 0; b < 256; ++b) {
          if (node.bytes[b]) {
            append_byte(static_cast<unsigned char>(b), out);
          }
        }
      } else {
        // A class of ranges: "[\x{0}-\x{9}\x{b}-\x{ff}]" for ".".
        out->push_back('[');
        for (unsigned b = 0; b < 256; ++b) {
          if (!node.bytes[b]) {
            continue;
          }
          unsigned last = b;
          while (last + 1 < 256 && node.bytes[last + 1]) {
            ++last;
          }
          append_byte(static_cast<unsigned char>(b), out);
          if (last > b) {
            out->push_back('-');
            append_byte(static_cast<unsigned char>(last), out);
          }
          b = last;
        }
        out->push_back(']');
      }
      break;
    }
    case Kind::kLineStart:
      out->push_back('^');
      break;
    case Kind::kLineEnd:
      out->push_back('$');
      break;
    case Kind::kSequence:
      for (const PatternNode& child : node.children) {
        append_source(child, out);
      }
      break;
    case Kind::kAlternation:
      out->append("(?:");
      for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (i > 0) {
          out->push_back('|');
        }
        append_source(node.children[i], out);
      }
      out->push_back(')');
      break;
    case Kind::kRepeat:
      // A repeated byte or set stays bare: PCRE2 runs it in constant space,
      // where a repeated group takes room for each repetition. (A group is
      // needed around anything longer, and around a repetition, which a
      // second quantifier would make lazy or possessive.)
      if (node.children[0].kind == Kind::kByte) {
        append_source(node.children[0], out);
        out->push_back('{');
      } else {
        out->append("(?:");
        append_source(node.children[0], out);
        out->append("){");
      }
      out->append(std::to_string(node.min)).push_back(',');
      if (node.max != PatternNode::kUnbounded) {
        out->append(std::to_string(node.max));
      }
      out->push_back('}');
      break;
  }
}

// Compiles the source: with PCRE2_MULTILINE and PCRE2_ALT_CIRCUMFLEX "^"
// and "$" also match after and before a newline inside the subject, as with
// REG_NEWLINE ("." and every set are spelled out as bytes, so no other
// option matters).
pcre2_code* compile(const std::string& source) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                    PCRE2_MULTILINE | PCRE2_ALT_CIRCUMFLEX, &error, &offset, context);
  pcre2_compile_context_free(context);
  return code;
}

}  // namespace

std::string pcre2_source(const PatternNode& tree) {
  std::string source;
  append_source(tree, &source);
  return source;
}

void CompiledPattern::Free::operator()(pcre2_real_code_8* code) const {
  pcre2_code_free(code);
}

void CompiledPattern::Free::operator()(pcre2_real_match_data_8* data) const {
  pcre2_match_data_free(data);
}

CompiledPattern::CompiledPattern(std::string_view pattern) : pattern_(pattern) {
  if (!in_c_locale()) {
    return;
  }
  const std::optional<PatternNode> tree = parse_pattern(searched_part(pattern_));
  if (!tree) {
    return;
  }
  code_.reset(compile(pcre2_source(*tree)));
  if (!code_) {
    return;
  }
  prefilter_ = Prefilter(*tree);
  // The JIT's machine code for the patterns that reach the engine; an
  // exact prefilter decides alone (search() then interprets).
  jit_ = prefilter_.kind() != Prefilter::Kind::kExact &&
         pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE) == 0;
  // Only whether a match exists is asked: one pair of offsets is room
  // enough.
  match_.reset(pcre2_match_data_create(1, nullptr));
}

bool CompiledPattern::matches(std::string_view subject) const {
  if (!code_) {
    return false;
  }
  switch (prefilter_.check(subject)) {
    case Prefilter::Answer::kNoMatch:
      return false;
    case Prefilter::Answer::kMatch:
      return true;
    case Prefilter::Answer::kSearch:
      break;
  }
  return run_engine(searched_part(subject));
}

bool CompiledPattern::search(std::string_view subject) const {
  return code_ != nullptr && run_engine(searched_part(subject));
}

bool CompiledPattern::run_engine(std::string_view subject) const {
  // pcre2_jit_match skips the checks that pcre2_match makes on every call;
  // where the JIT could not compile the pattern, pcre2_match interprets it.
  const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
  const int found =
      jit_ ? pcre2_jit_match(code_.get(), text, subject.size(), 0, 0, match_.get(), nullptr)
           : pcre2_match(code_.get(), text, subject.size(), 0, 0, match_.get(), nullptr);
  if (found >= 0 || found == PCRE2_ERROR_NOMATCH) {
    return found >= 0;
  }
  // PCRE2 gave up at one of its limits: its stack, or the steps it allows
  // one search, which a repeated group can reach on a long subject. Then
  // glibc, the reference, decides. No pattern of the tables repeats a
  // group, and none reaches them (a test searches lines of many MiB).
  return regexMatch(pattern_, subject) == 1;
}
