// What the packaging tests know of how Squid reads its configuration and
// sees a URL, shared by snippet_test.cc and rewrite_access_test.cc.
#ifndef PACKAGING_SQUID_CONFIG_MODEL_H_
#define PACKAGING_SQUID_CONFIG_MODEL_H_

#include <string>
#include <string_view>
#include <vector>

// The words of a configuration line, split at spaces and tabs.
inline std::vector<std::string> config_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) {
        words.push_back(word);
      }
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) {
    words.push_back(word);
  }
  return words;
}

// Squid's rfc1738_unescape (Squid 2.7 to 7), which url_regex and
// urlpath_regex apply to the URL: "%%" is one "%", "%XY" with two hex
// digits the byte XY unless that is NUL, any other "%" stays.
inline std::string squid_unescape(std::string_view url) {
  std::string out;
  const auto hex = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  for (std::size_t i = 0; i < url.size(); ++i) {
    out.push_back(url[i]);
    if (url[i] != '%' || i + 1 >= url.size()) {
      continue;
    }
    if (url[i + 1] == '%') {
      ++i;
      continue;
    }
    const int high = hex(url[i + 1]);
    const int low = i + 2 < url.size() ? hex(url[i + 2]) : -1;
    if (high >= 0 && low >= 0 && (high << 4 | low) != 0) {
      out.back() = static_cast<char>(high << 4 | low);
      i += 2;
    }
  }
  return out;
}

#endif  // PACKAGING_SQUID_CONFIG_MODEL_H_
