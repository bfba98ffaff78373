#include "helperkit/url_toolkit.h"

#include <regex.h>
#include <string.h>  // memrchr

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

// Every function skips the scheme prefix by its length alone, without
// looking at it: the request loop hands the chains only "http://" URLs.
constexpr std::size_t kSchemePrefixLength = 7;

// text.rfind(c), by glibc's memrchr: the standard one goes back one byte at
// a time, and queries of a few hundred bytes are common.
std::size_t find_last(std::string_view text, char c) {
  if (text.empty()) {
    return std::string_view::npos;
  }
  const void* at = memrchr(text.data(), c, text.size());
  return at == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

}  // namespace

[[gnu::hot]] std::string_view get_domain(std::string_view url) {
  if (url.size() <= kSchemePrefixLength) {
    return url;
  }
  const std::size_t slash = url.find('/', kSchemePrefixLength);
  if (slash == std::string_view::npos) {
    return url;
  }
  return url.substr(0, slash + 1);
}

std::string_view get_path(std::string_view url, char cut_query) {
  if (url.size() < kSchemePrefixLength) {
    return {};
  }
  const std::size_t slash = url.find('/', kSchemePrefixLength);
  if (slash == std::string_view::npos) {
    return {};
  }
  std::string_view path = url.substr(slash + 1);
  if (cut_query == 'Y') {
    // The first "?" inside the path; a "?" before it (in the host part)
    // belongs to the domain and is not looked at here.
    path = path.substr(0, path.find('?'));
  }
  return path;
}

std::string_view get_filename(std::string_view url) {
  const std::string_view path = get_path(url, 'Y');
  const std::size_t slash = find_last(path, '/');
  if (slash == std::string_view::npos) {
    return path;
  }
  return path.substr(slash + 1);
}

std::string_view get_foldername(std::string_view url, std::int32_t n) {
  if (n <= 0) {
    return {};
  }
  const std::string_view path = get_path(url, 'Y');
  // Folder n starts after the (n-1)-th "/" of the path and must end at a
  // further "/"; what follows the last "/" is the file name, not a folder.
  std::size_t start = 0;
  for (std::int32_t i = 1; i < n; ++i) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      return {};
    }
    start = slash + 1;
  }
  const std::size_t end = path.find('/', start);
  if (end == std::string_view::npos) {
    return {};
  }
  return path.substr(start, end - start);
}

std::string_view get_var(std::string_view url, std::string_view name) {
  std::string_view value;
  get_vars(url, {&name, 1}, {&value, 1});
  return value;
}

void get_vars(std::string_view url, std::span<const std::string_view> names, std::span<std::string_view> values) {
  std::fill(values.begin(), values.end(), std::string_view());
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) {
    return;
  }
  // Pieces are tried from the end of the query towards its start, so the
  // last occurrence of a repeated parameter wins: each name takes the first
  // piece found for it.
  std::uint64_t found = 0;  // bit i: names[i] has its value
  std::size_t left = names.size();
  std::string_view query = url.substr(question + 1);
  while (!query.empty() && left > 0) {
    const std::size_t amp = find_last(query, '&');
    const std::string_view piece = amp == std::string_view::npos ? query : query.substr(amp + 1);
    const std::size_t equals = piece.find('=');
    const std::string_view key = piece.substr(0, equals);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      if ((found & bit) == 0 && key == names[i]) {
        values[i] = equals == std::string_view::npos ? piece : piece.substr(equals + 1);
        found |= bit;
        --left;
      }
    }
    if (amp == std::string_view::npos) {
      break;
    }
    query = query.substr(0, amp);
  }
}

int regexMatch(std::string_view pattern, std::string_view subject) {
  // std::string adds the terminating NUL that the C interface needs; an
  // embedded NUL ends the text there, as it would for any C string.
  const std::string pattern_text(pattern);
  const std::string subject_text(subject);
  regex_t compiled;
  if (regcomp(&compiled, pattern_text.c_str(), REG_EXTENDED | REG_NEWLINE) != 0) {
    return 0;
  }
  regmatch_t match[1];
  const int status = regexec(&compiled, subject_text.c_str(), 1, match, 0);
  regfree(&compiled);
  return status == 0 ? 1 : 0;
}
