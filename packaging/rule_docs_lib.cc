#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packaging/rule_docs.h"
#include "pattern/url_bytes.h"
#include "safesearch/safesearch_chain.h"
#include "safesearch/search_tunnels.h"
#include "storekey/store_key_chain.h"

namespace {

template <typename Rules>
std::string rule_list(const Rules& rules) {
  std::string list;
  for (const auto& rule : rules) {
    if (!list.empty()) {
      list += '\n';
    }
    list.append(".TP\n.B ").append(rule.name).append("\n").append(rule.manual);
  }
  return list;
}

// Appends each space-separated word of `words` that `*list` lacks.
void add_words(std::string_view words, std::vector<std::string>* list) {
  while (!words.empty()) {
    const std::size_t space = std::min(words.find(' '), words.size());
    const std::string word(words.substr(0, space));
    words.remove_prefix(std::min(space + 1, words.size()));
    if (!word.empty() && std::find(list->begin(), list->end(), word) == list->end()) {
      list->push_back(word);
    }
  }
}

}  // namespace

std::string storekey_rule_list() {
  return rule_list(store_key_chain());
}

std::string safesearch_rule_list() {
  return rule_list(safesearch_chain());
}

std::string tunnel_list() {
  std::string list;
  for (const SearchTunnel& tunnel : search_tunnels()) {
    if (!list.empty()) {
      list += '\n';
    }
    list.append(".TP\n.B ").append(tunnel.name).append("\n").append(tunnel.label);
    list.append(tunnel.www_too ? " (each host also with\n.B www.\\&\nbefore it):\n"
                               : ":\n");
    // The "www." forms are said once, above.
    std::vector<std::string> hosts;
    add_words(tunnel.hosts, &hosts);
    std::vector<std::string> other_names;
    add_words(tunnel.other_names, &other_names);
    for (const std::string& host : hosts) {
      if (&host != &hosts.back()) {
        list.append(".BR ").append(host).append(" ,\n");
      } else if (other_names.empty()) {
        list.append(".B ").append(host).append("\n");
      } else {
        list.append(".BR ").append(host).append(tunnel.www_too ? " ;\nand, as they are, the other names\n"
                                                               : " ;\nother names\n");
      }
    }
    for (const std::string& name : other_names) {
      list.append(&name == &other_names.back() ? ".B " : ".BR ").append(name);
      list.append(&name == &other_names.back() ? "\n" : " ,\n");
    }
    list.append("to\n.BR ").append(tunnel.address);
    if (tunnel.moderate != nullptr) {
      list.append("\n(Strict, the default) or\n.B ").append(tunnel.moderate);
      list.append("\n(Moderate; see\n.BR \\-\\-youtube ).");
    } else {
      list.append(" .");
    }
  }
  return list;
}

std::vector<std::string> tunnel_hosts_of(std::string_view engine) {
  std::vector<std::string> hosts;
  for (const SearchTunnel& tunnel : search_tunnels()) {
    if (engine.empty() || engine == tunnel.engine) {
      for (std::string& host : tunnel_hosts(tunnel)) {
        hosts.push_back(std::move(host));
      }
    }
  }
  return hosts;
}

std::vector<std::string> storekey_domains() {
  std::vector<std::string> domains;
  for (const Rule& rule : store_key_chain()) {
    add_words(rule.reach.domains, &domains);
  }
  return domains;
}

std::vector<std::string> storekey_paths() {
  std::vector<std::string> paths;
  for (const Rule& rule : store_key_chain()) {
    add_words(rule.reach.paths, &paths);
  }
  return paths;
}

std::string acl_lines(std::string_view name, std::string_view type,
                      const std::vector<std::string>& values) {
  const std::string head = "acl " + std::string(name) + " " + std::string(type);
  std::string text;
  std::string line;
  for (const std::string& value : values) {
    if (!line.empty() && line.size() + 1 + value.size() > kAclLineWidth) {
      text.append(line).append("\n");
      line.clear();
    }
    line.append(line.empty() ? head : "").append(" ").append(value);
  }
  return text.append(line);
}

std::string commented(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    if (line_start) {
      out.push_back('#');
    }
    out.push_back(c);
    line_start = c == '\n';
  }
  return out;
}

namespace {

// The search hosts that only the filter parameters can filter: their
// engines publish no SafeSearch address to send tunnels to, so a search
// there is filtered only where Squid sees its URL (plain http, or https
// that it bumps). Each row is a rule of the SafeSearch chain and the Squid
// domain entries of the hosts it filters.
struct ParameterOnlyHosts {
  const char* rule;
  const char* domains;
};
constexpr ParameterOnlyHosts kParameterOnlyHosts[] = {
    {"yahoo_safe", ".search.yahoo.com"},
    {"ask_safe", ".ask.com"},
};

}  // namespace

std::vector<std::pair<std::string, std::string>> parameter_only_search_domains() {
  std::vector<std::pair<std::string, std::string>> domains;
  for (const ParameterOnlyHosts& row : kParameterOnlyHosts) {
    std::vector<std::string> words;
    add_words(row.domains, &words);
    for (std::string& word : words) {
      domains.emplace_back(row.rule, std::move(word));
    }
  }
  return domains;
}

std::string sni_check_lines() {
  std::string text;
  for (const SearchTunnel& tunnel : search_tunnels()) {
    const std::string engine = tunnel.engine;
    const std::string sni = "safesearch_sni_" + engine;
    const std::string at = "safesearch_at_" + engine;
    std::vector<std::string> addresses = {tunnel.address};
    if (tunnel.moderate != nullptr) {
      addresses.emplace_back(tunnel.moderate);
    }
    text.append(acl_lines(sni, "ssl::server_name", tunnel_hosts(tunnel))).append("\n");
    text.append(acl_lines(at, "dstdomain -n", addresses)).append("\n");
    text.append("ssl_bump terminate ").append(sni).append(" !").append(at).append("\n");
  }
  text.pop_back();
  return text;
}

std::string regex_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(R"(\.[]()*+?{}|^$)").find(c) != std::string_view::npos) {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The first byte that `regex` (a POSIX extended regex) must match, when it
// begins with a plain or escaped literal byte; 0 otherwise.
char first_literal(std::string_view regex) {
  if (regex.size() >= 2 && regex[0] == '\\') {
    return regex[1];
  }
  if (!regex.empty() && std::string_view(R"(.[]()*+?{}|^$)").find(regex[0]) == std::string_view::npos &&
      (regex.size() < 2 || std::string_view("*+?{").find(regex[1]) == std::string_view::npos)) {
    return regex[0];
  }
  return 0;
}

// A url_regex value must match Squid's %-decoded URL wherever the helper
// sees it raw: it must begin with a literal byte that is no hex digit (a
// "%XY" before it then cannot take that byte), and hold no whitespace (a
// value of the acl line ends at one).
std::string url_regex_value(const std::string& regex, const char* rule) {
  const char first = first_literal(regex);
  if (first == 0 || is_hex_digit(first) || first == '%' ||
      regex.find_first_of(" \t\r\n") != std::string::npos) {
    throw std::runtime_error(std::string("rule ") + rule + ": \"" + regex +
                             "\" cannot be written as a sound url_regex value");
  }
  return regex;
}

}  // namespace

std::vector<RuleAccess> safesearch_rule_access() {
  std::vector<RuleAccess> access;
  for (const SafeSearchRule& rule : safesearch_chain()) {
    RuleAccess entry{rule.name, {}};
    const std::string base = std::string("safesearch_") + rule.name;
    const std::string pattern = rule.pattern;
    if (rule.subject == SafeSearchRule::Subject::kDomain &&
        pattern.find_first_of("^$/:%") == std::string::npos &&
        pattern.find_first_of(" \t\r\n") == std::string::npos && !pattern.empty()) {
      // The host alone: Squid's host is the part of D between the scheme's
      // "//" and the port or "/", and nothing in the pattern can match across
      // either end.
      entry.acls.push_back({base, "dstdom_regex -n -i", {pattern}});
    } else if (rule.subject != SafeSearchRule::Subject::kNone) {
      // On the whole URL: D is the URL's beginning, so a match in D is one in U.
      entry.acls.push_back({base, "url_regex -i", {url_regex_value(pattern, rule.name)}});
    }
    RuleAccessAcl texts{base + "_texts", "url_regex -i", {}};
    for (const char* text : rule.texts) {
      if (text != nullptr) {
        texts.values.push_back(url_regex_value(regex_literal(text), rule.name));
      }
    }
    if (texts.values.empty()) {
      throw std::runtime_error(std::string("rule ") + rule.name + " has no text");
    }
    entry.acls.push_back(std::move(texts));
    access.push_back(std::move(entry));
  }
  return access;
}

namespace {

// A byte that Squid's %-decoding cannot take away (no hex digit, no "%"),
// that letter case cannot change (no letter), and that stands for itself in
// a bracket expression: a URL that holds it raw holds it decoded.
bool is_mark(char c) {
  return c > ' ' && c < 0x7f && !is_hex_digit(c) && !(c >= 'a' && c <= 'z') &&
         !(c >= 'A' && c <= 'Z') && std::string_view(R"(%[]^-\)").find(c) == std::string_view::npos;
}

}  // namespace

std::string safesearch_marks() {
  std::string marks;
  for (const SafeSearchRule& rule : safesearch_chain()) {
    for (const char* text : rule.texts) {
      if (text == nullptr) {
        continue;
      }
      // A text that holds a mark already chosen needs no other.
      if (std::string_view(text).find_first_of(marks) != std::string_view::npos) {
        continue;
      }
      char rarest = 0;
      for (const char c : std::string_view(text)) {
        if (is_mark(c) && (rarest == 0 || url_byte_frequency(c) < url_byte_frequency(rarest))) {
          rarest = c;
        }
      }
      if (rarest == 0) {
        return "";  // a text without a mark: no cheap test covers it
      }
      marks.push_back(rarest);
    }
  }
  return marks;
}

std::string safesearch_marks_lines() {
  // Most requests hold no mark: one bracket expression turns them away
  // before any other test, plain http first, then the requests of bumped
  // (encrypted) connections. CONNECT and the https requests that a client
  // sends in the clear are decided by the tunnel lines after these.
  const std::string marks = safesearch_marks();
  if (marks.empty()) {
    return "";
  }
  const std::string no_mark = " !" + std::string(kSafeSearchMarksAcl);
  const std::string no_connect = " !" + std::string(kSafeSearchConnectAcl);
  std::string text = "acl " + std::string(kSafeSearchMarksAcl) + " url_regex [" + marks + "]\n";
  text.append("url_rewrite_access deny !").append(kSafeSearchHttpsAcl);
  text.append(no_mark).append(no_connect).append("\n");
  text.append("url_rewrite_access deny ").append(kSafeSearchEncryptedAcl);
  text.append(no_mark).append(no_connect);
  return text;
}

std::string safesearch_access_acls() {
  // Every text of every rule first: a URL that holds none is denied by one
  // test, before the rules' own lines.
  std::string text;
  std::vector<std::string> all_texts;
  for (const RuleAccess& rule : safesearch_rule_access()) {
    for (const std::string& value : rule.acls.back().values) {
      if (std::find(all_texts.begin(), all_texts.end(), value) == all_texts.end()) {
        all_texts.push_back(value);
      }
    }
  }
  text.append(acl_lines(kSafeSearchTextsAcl, "url_regex -i", all_texts));
  for (const RuleAccess& rule : safesearch_rule_access()) {
    for (const RuleAccessAcl& acl : rule.acls) {
      text.append(text.empty() ? "" : "\n").append(acl_lines(acl.name, acl.type, acl.values));
    }
  }
  return text;
}

std::string safesearch_access_lines() {
  std::string text = "url_rewrite_access deny !" + std::string(kSafeSearchTextsAcl);
  for (const RuleAccess& rule : safesearch_rule_access()) {
    text.append("\nurl_rewrite_access allow");
    for (const RuleAccessAcl& acl : rule.acls) {
      text.append(" ").append(acl.name);
    }
  }
  return text;
}
