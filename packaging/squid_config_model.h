// What the packaging tests know of how Squid reads its configuration, sees
// a URL and matches its ACLs, shared by snippet_test.cc and
// rewrite_access_test.cc.
#ifndef PACKAGING_SQUID_CONFIG_MODEL_H_
#define PACKAGING_SQUID_CONFIG_MODEL_H_

#include <regex.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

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

// ---- a request as Squid's ACLs see it ------------------------------------

struct SquidRequest {
  std::string method = "GET";
  std::string host;  // as Squid's ACLs see it
  std::string url;   // the URL Squid writes (and gives the helper); for CONNECT "host:port"
  bool encrypted = false;  // came over TLS: a bumped tunnel's request
};

inline std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// ---- a snippet's ACLs and one access list, and Squid's matching of them ---

struct Acl {
  std::string type;
  bool no_lookup = false;  // -n
  struct Regex {
    std::string pattern;
    bool icase;
  };
  std::vector<Regex> regexes;      // url_regex, urlpath_regex, dstdom_regex
  std::vector<std::string> words;  // dstdomain, method, proto
};

struct AccessLine {
  bool allow;
  std::vector<std::string> acls;  // "!NAME" negates
};

struct SnippetAccess {
  std::map<std::string, Acl> acls;
  std::vector<AccessLine> lines;
};

inline bool is_regex_acl(std::string_view type) {
  return type == "url_regex" || type == "urlpath_regex" || type == "dstdom_regex";
}

// Reads every acl line and every DIRECTIVE line (url_rewrite_access,
// store_id_access, ...) of a snippet as Squid does: lines of one ACL add
// to it; a regex ACL's -i holds for the patterns after it on its line, +i
// ends it.
inline SnippetAccess read_snippet_access(const std::string& file, std::string_view directive) {
  SnippetAccess access;
  std::ifstream in(file);
  EXPECT_TRUE(in.good()) << "cannot read " << file;
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> words = config_words(line);
    if (words.size() >= 3 && words[0] == "acl") {
      Acl& acl = access.acls[words[1]];
      EXPECT_TRUE(acl.type.empty() || acl.type == words[2]) << line;
      acl.type = words[2];
      const bool regex = is_regex_acl(acl.type);
      bool icase = false;
      for (std::size_t i = 3; i < words.size(); ++i) {
        if (words[i] == "-n" && acl.type.starts_with("dst")) {
          acl.no_lookup = true;
        } else if (regex && (words[i] == "-i" || words[i] == "+i")) {
          icase = words[i] == "-i";
        } else if (regex) {
          acl.regexes.push_back({words[i], icase});
        } else {
          acl.words.push_back(words[i]);
        }
      }
    } else if (words.size() >= 2 && words[0] == directive) {
      EXPECT_TRUE(words[1] == "allow" || words[1] == "deny") << line;
      access.lines.push_back({words[1] == "allow", {words.begin() + 2, words.end()}});
    }
  }
  return access;
}

// POSIX extended regex, as Squid compiles its regex ACLs (REG_EXTENDED |
// REG_NOSUB, REG_ICASE for -i), searched in a C string.
inline bool regex_matches(const Acl::Regex& regex, const std::string& subject) {
  // Compiled once each (the tests match hundreds of thousands of URLs);
  // kept for the life of the test program, and released at its end.
  struct Compiled {
    regex_t regex{};
    bool ok = false;
    ~Compiled() {
      if (ok) {
        regfree(&regex);
      }
    }
  };
  static std::map<std::pair<std::string, bool>, Compiled> compiled;
  auto [at, added] = compiled.try_emplace({regex.pattern, regex.icase});
  if (added) {
    const int flags = REG_EXTENDED | REG_NOSUB | (regex.icase ? REG_ICASE : 0);
    at->second.ok = regcomp(&at->second.regex, regex.pattern.c_str(), flags) == 0;
  }
  if (!at->second.ok) {
    ADD_FAILURE() << "does not compile: " << regex.pattern;
    return false;
  }
  return regexec(&at->second.regex, subject.c_str(), 0, nullptr, 0) == 0;
}

// dstdomain: ".example.com" is that domain and every host under it,
// "example.com" that host alone; letter case does not count.
inline bool dstdomain_matches(const std::vector<std::string>& entries, const std::string& host) {
  const std::string h = lower(host);
  for (const std::string& word : entries) {
    const std::string entry = lower(word);
    if (entry.front() == '.' ? (h == entry.substr(1) || h.ends_with(entry)) : h == entry) {
      return true;
    }
  }
  return false;
}

// The path of a request as urlpath_regex sees it, before %-decoding: from
// the "/" after the host on, query included; a CONNECT has none.
inline std::string urlpath_of(const SquidRequest& request) {
  if (request.method == "CONNECT") {
    return "";
  }
  const std::size_t scheme_end = request.url.find("://");
  const std::size_t slash =
      request.url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
  return slash == std::string::npos ? "" : request.url.substr(slash);
}

inline bool acl_matches(const SnippetAccess& access, const std::string& name,
                        const SquidRequest& request) {
  const bool negated = name.front() == '!';
  const std::string key = negated ? name.substr(1) : name;
  bool match = false;
  if (key == "all") {
    match = true;
  } else {
    const auto found = access.acls.find(key);
    if (found == access.acls.end()) {
      ADD_FAILURE() << "no acl " << key;
      return false;
    }
    const Acl& acl = found->second;
    if (acl.type == "method") {
      match = std::find(acl.words.begin(), acl.words.end(), request.method) != acl.words.end();
    } else if (acl.type == "connections_encrypted") {
      match = request.encrypted;
    } else if (acl.type == "proto") {
      // The scheme of the URL (CONNECT's is none of these).
      const std::string scheme =
          request.method == "CONNECT" ? "" : request.url.substr(0, request.url.find("://"));
      for (const std::string& word : acl.words) {
        match = match || (!scheme.empty() && lower(word) == scheme);
      }
    } else if (acl.type == "dstdomain") {
      match = dstdomain_matches(acl.words, request.host);
    } else if (is_regex_acl(acl.type)) {
      // dstdom_regex without -n would look the name of an address up; the
      // snippets have -n everywhere, which keeps the match to the host text.
      EXPECT_TRUE(acl.type != "dstdom_regex" || acl.no_lookup) << key;
      const std::string subject = acl.type == "url_regex"       ? squid_unescape(request.url)
                                  : acl.type == "urlpath_regex" ? squid_unescape(urlpath_of(request))
                                                                : request.host;
      for (const Acl::Regex& regex : acl.regexes) {
        match = match || regex_matches(regex, subject);
      }
    } else {
      ADD_FAILURE() << key << ": the model knows no acl type " << acl.type;
    }
  }
  return match != negated;
}

// Whether the access list lets the request through: the first line whose
// ACLs all match decides; with none, the opposite of the last line's
// action.
inline bool access_allows(const SnippetAccess& access, const SquidRequest& request) {
  for (const AccessLine& line : access.lines) {
    if (std::all_of(line.acls.begin(), line.acls.end(),
                    [&](const std::string& acl) { return acl_matches(access, acl, request); })) {
      return line.allow;
    }
  }
  return access.lines.empty() || !access.lines.back().allow;
}

#endif  // PACKAGING_SQUID_CONFIG_MODEL_H_
