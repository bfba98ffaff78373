// Fuzz target: the URL toolkit and compiled patterns.
//
// Input fields (fuzz_support.h): URL, parameter name, pattern, subject.
// For every input:
//   - get_domain is a prefix of the URL, and domain + get_path(url, 'N') is
//     the whole URL;
//   - the query-less path is a prefix of the full path and holds no "?";
//   - the file name ends the query-less path and holds no "/";
//   - folders 1..k and the file name, joined by "/", are the query-less path
//     (k = its number of "/"); folder n is empty for n <= 0 and n > k;
//   - get_var returns a view into the URL (or the empty text) and equals a
//     plain model of its contract, for the given name and a few fixed ones;
//     get_vars gives what get_var gives for each of several names;
//   - regexMatch never crashes, and for a bounded pattern that the pattern
//     syntax reads (glibc must compile every such pattern),
//     CompiledPattern(pattern).matches(s) and .search(s) both equal
//     regexMatch(pattern, s) for several subjects built from the input,
//     split at newlines as the line reader splits its input; every condition
//     of the pattern's prefilter holds on every subject it matches, and an
//     exact prefilter's condition on no other. A pattern that the syntax
//     does not read never matches.
#include <regex.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "helperkit/url_toolkit.h"
#include "pattern/compiled_pattern.h"

namespace {

std::string_view g_input;  // the whole input, for the messages

void check(bool holds, const char* what) { fuzz_check(holds, what, g_input); }

// The value of the last piece whose key is `name`, read from the front.
std::string model_get_var(std::string_view url, std::string_view name) {
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) {
    return {};
  }
  std::string found;
  std::string_view rest = url.substr(question + 1);
  for (;;) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const std::size_t equals = piece.find('=');
    if (piece.substr(0, equals) == name) {
      found = std::string(equals == std::string_view::npos ? piece : piece.substr(equals + 1));
    }
    if (amp == std::string_view::npos) {
      break;
    }
    rest = rest.substr(amp + 1);
  }
  return found;
}

void check_url_parts(std::string_view url) {
  const std::string_view domain = get_domain(url);
  const std::string_view full = get_path(url, 'N');
  const std::string_view path = get_path(url, 'Y');
  check(domain.data() == url.data() && url.starts_with(domain), "domain is a prefix of the URL");
  check(views_inside(full, url), "path views the URL");
  check(std::string(domain) + std::string(full) == url, "domain + full path == URL");
  check(domain == url || domain.ends_with('/'), "a domain shorter than the URL ends with /");
  check(full.starts_with(path) && (path.empty() || path.data() == full.data()),
        "query-less path is a prefix of the full path");
  check(path.find('?') == std::string_view::npos, "query-less path holds no ?");
  check(get_path(url, 'y') == full && get_path(url, '\0') == full, "only 'Y' cuts the query");

  const std::string_view file = get_filename(url);
  check(path.ends_with(file) && views_inside(file, url), "file name ends the path");
  check(file.find('/') == std::string_view::npos, "file name holds no /");

  // Folders 1..k, then the file name, spell the query-less path.
  std::size_t slashes = 0;
  for (char c : path) {
    slashes += c == '/' ? 1 : 0;
  }
  constexpr std::size_t kMaxFolders = 64;
  const std::size_t k = slashes < kMaxFolders ? slashes : kMaxFolders;
  std::string joined;
  for (std::size_t n = 1; n <= k; ++n) {
    const std::string_view folder = get_foldername(url, static_cast<std::int32_t>(n));
    check(views_inside(folder, url), "folder views the URL");
    check(path.find(folder) != std::string_view::npos, "folder is a substring of the path");
    check(folder.find('/') == std::string_view::npos, "folder holds no /");
    joined.append(folder).append("/");
  }
  if (slashes <= kMaxFolders) {
    check(joined + std::string(file) == path, "folders and file name spell the path");
    check(get_foldername(url, static_cast<std::int32_t>(slashes + 1)).empty(),
          "folder k + 1 (the file name) is empty");
  }
  for (const std::int32_t n : {0, -1, -7, INT32_MIN}) {
    check(get_foldername(url, n).empty(), "folder n <= 0 is empty");
  }
  check(slashes >= static_cast<std::size_t>(INT32_MAX) || get_foldername(url, INT32_MAX).empty(),
        "folder INT32_MAX is empty");
}

void check_get_var(std::string_view url, std::string_view name) {
  const std::string_view value = get_var(url, name);
  check(views_inside(value, url), "get_var views the URL");
  check(value == model_get_var(url, name), "get_var equals the model");
  check(value.empty() || value == name ||
            url.find(std::string(name) + "=" + std::string(value)) != std::string_view::npos,
        "get_var value follows name= in the URL");
}

// glibc's regcomp copies the tree under a "+" once and under "{m,n}" up to
// n times, and its closure computation doubles with each stacked "*" or
// "?", so stacked or nested repetitions cost memory and time that grow as
// their product: "^.++++++++++++++++++++++++++++" and "^h**********+*****k"
// take minutes. A quantifier stacked right on another costs more than
// twice: each one of "i?++++++++++" multiplies regcomp's time by four to
// five (0.6 s for eleven of them, 50 s under AddressSanitizer). The
// patterns of the programs are fixed when they are built; such patterns say
// nothing about them, so the check takes only those whose product (counted
// as if every repetition were nested, a stacked one as four) stays small.
bool bounded_pattern(std::string_view pattern) {
  if (pattern.size() > 64) {
    return false;
  }
  constexpr std::size_t kMaxCopies = 4096;
  std::size_t copies = 1;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    std::size_t factor = 1;
    if (pattern[i] == '+' || pattern[i] == '*' || pattern[i] == '?') {
      const bool stacked = i > 0 && std::string_view("+*?}").find(pattern[i - 1]) != std::string_view::npos;
      factor = stacked ? 4 : 2;
    } else if (pattern[i] == '{') {
      std::size_t largest = 0;
      std::size_t number = 0;
      for (std::size_t j = i + 1; j < pattern.size() && pattern[j] != '}'; ++j) {
        if (pattern[j] >= '0' && pattern[j] <= '9') {
          number = std::min<std::size_t>(number * 10 + static_cast<std::size_t>(pattern[j] - '0'),
                                         kMaxCopies);
          largest = std::max(largest, number);
        } else {
          number = 0;
        }
      }
      factor = largest + 1;
    }
    copies *= factor;
    if (copies > kMaxCopies) {
      return false;
    }
  }
  return true;
}

bool has_back_reference(std::string_view pattern) {
  for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] == '\\' && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
      return true;
    }
  }
  return false;
}

// The pattern with its operators dropped: often a text that it matches.
std::string literal_guess(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      out += pattern[++i];
    } else if (std::string_view("^$()|*+?{}[]").find(c) == std::string_view::npos) {
      out += c;
    }
  }
  return out;
}

void check_pattern(std::string_view pattern, std::string_view subject, std::string_view url) {
  if (!bounded_pattern(pattern)) {
    return;
  }
  const std::size_t subject_limit = has_back_reference(pattern) ? 48 : 1024;
  const CompiledPattern compiled(pattern);
  const Prefilter& prefilter = compiled.prefilter();
  if (compiled.compiled()) {
    const std::string text(searched_part(pattern));
    regex_t glibc;
    check(regcomp(&glibc, text.c_str(), REG_EXTENDED | REG_NEWLINE) == 0,
          "the syntax reads only what glibc compiles");
    regfree(&glibc);
  }
  const std::string guess = literal_guess(pattern);
  const std::string texts[] = {
      std::string(subject),
      std::string(pattern),
      guess,
      std::string(subject) + guess,
      guess + std::string(subject),
      "x\n" + guess + "\ny",
      std::string(url),
  };
  for (const std::string& text : texts) {
    for (const std::string_view s : lines_of(text)) {
      if (s.size() > subject_limit) {
        continue;
      }
      if (!compiled.compiled()) {
        check(!compiled.matches(s) && !compiled.search(s), "a pattern not read never matches");
        continue;
      }
      const bool want = regexMatch(pattern, s) == 1;
      check(compiled.matches(s) == want, "CompiledPattern::matches == regexMatch");
      check(compiled.search(s) == want, "CompiledPattern::search == regexMatch");
      // Each condition on its own, as the search sees the subject.
      for (const Condition& c : prefilter.conditions()) {
        const bool holds = meets(searched_part(s), c);
        check(!want || holds, "every condition holds on a matching subject");
        check(prefilter.kind() != Prefilter::Kind::kExact || holds == want,
              "an exact condition holds on matching subjects only");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_input = std::string_view(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> fields = split_fields(data, size, 4);
  const std::string_view url = fields[0];
  check_url_parts(url);
  const std::string_view names[] = {fields[1], "id", "fs", std::string_view(), fields[1]};
  for (const std::string_view name : names) {
    check_get_var(url, name);
  }
  std::string_view values[std::size(names)];
  get_vars(url, names, values);
  for (std::size_t i = 0; i < std::size(names); ++i) {
    check(values[i] == get_var(url, names[i]) && (values[i].empty() || views_inside(values[i], url)),
          "get_vars equals get_var for each name");
  }
  check_pattern(fields[2], fields[3], url);
  return 0;
}
