#include "testing/corpus.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "safesearch/safesearch_chain.h"
#include "storekey/store_key_chain.h"

#include "testing/url_maker.h"

using corpus_internal::Random;

// Hostile request lines (HostileLines, corpus.h).

namespace {

// Hosts that reach no rule; the hosts of the rules' examples are added.
constexpr std::string_view kOtherHosts[] = {"example.org", "10.0.0.1:8080", "cdn.example.net", ""};

// The host (and port) of an "http://" URL.
std::string_view host_of(std::string_view url) {
  url.remove_prefix(std::min<std::size_t>(7, url.size()));
  return url.substr(0, url.find_first_of("/?"));
}

// Hosts that reach the rules of both chains, those of the examples in the
// rules' rows, and some that reach none; each once.
const std::vector<std::string>& hostile_hosts() {
  static const std::vector<std::string> hosts = [] {
    std::vector<std::string> all;
    const auto add = [&](std::string_view host) {
      if (std::find(all.begin(), all.end(), host) == all.end()) {
        all.emplace_back(host);
      }
    };
    for (const Rule& rule : store_key_chain()) {
      for (const Example& example : rule.examples) {
        add(host_of(example.url));
      }
      for (const char* url : rule.untouched) {
        add(host_of(url));
      }
    }
    for (const SafeSearchRule& rule : safesearch_chain()) {
      for (const SafeSearchExample& example : rule.examples) {
        add(host_of(example.url));
      }
      for (const char* url : rule.untouched) {
        add(host_of(url));
      }
    }
    for (std::string_view host : kOtherHosts) {
      add(host);
    }
    return all;
  }();
  return hosts;
}

constexpr std::string_view kHostilePaths[] = {
    "videoplayback", "get_video", "videoplay", "search", "watch", "vi/7f3a/hqdefault.jpg",
    "images/300x250/a.gif", "download/x", "speedtest/random.jpg", "firefox/releases/win32/en-US/",
    "project/app/1.0/app.tar.gz", "videos/flv/a/b/clip.flv", "f1/f2/f3/f4/f5/f6/f7/c.flv",
};

constexpr std::string_view kHostileNames[] = {
    "id", "video_id", "itag", "fmt", "range", "begin", "st", "redirect_counter", "fs",
    "start", "ec_seek", "v", "r", "q", "p", "search_query", "noflv", "ptk", "aksessionid", "x",
};

constexpr std::string_view kHostileValues[] = {
    "7f3a", "22", "0-1048575", "120", "cats", "porn", "bugil", "sexy", "1", "",
};

// Bytes that a URL rarely holds but a hostile line may; no newline, which
// would end the line, and no space, which would end the URL.
constexpr char kHostileBytes[] = {'\t', '\r', '\0', '\x80', '\xff', '?', '&', '=', '/', '%',
                                  '\\', '(', '[', '*', '.', '$', '^', '|'};

}  // namespace

std::uint64_t HostileLines::below(std::uint64_t n) {
  Random random(state_);
  const std::uint64_t value = random.next();
  state_ += 0x9e3779b97f4a7c15ULL;
  return value % n;
}

void HostileLines::append_token(std::string* out, std::size_t max_length, bool hostile) {
  const std::size_t length = 1 + below(max_length);
  for (std::size_t i = 0; i < length; ++i) {
    if (hostile && below(8) == 0) {
      *out += kHostileBytes[below(std::size(kHostileBytes))];
    } else {
      *out += static_cast<char>('a' + below(26));
    }
  }
}

void HostileLines::next(std::string* line) {
  line->clear();
  const std::uint64_t scheme = below(20);
  *line += scheme == 0 ? "https://" : scheme == 1 ? "ftp://" : "http://";
  const bool hostile = below(4) == 0;
  if (below(5) == 0) {
    append_token(line, 12, hostile);
    *line += ".";
    append_token(line, 8, false);
    *line += ".com";
  } else {
    const std::vector<std::string>& hosts = hostile_hosts();
    *line += hosts[below(hosts.size())];
  }
  if (below(16) != 0) {
    *line += "/";
  }
  const std::size_t folders = below(4);
  for (std::size_t i = 0; i < folders; ++i) {
    append_token(line, 10, hostile);
    *line += "/";
  }
  *line += kHostilePaths[below(std::size(kHostilePaths))];
  if (below(4) != 0) {
    const std::size_t params = 1 + below(8);
    for (std::size_t i = 0; i < params; ++i) {
      *line += i == 0 ? "?" : "&";
      *line += kHostileNames[below(std::size(kHostileNames))];
      *line += "=";
      if (below(3) == 0) {
        append_token(line, 16, hostile);
      } else {
        *line += kHostileValues[below(std::size(kHostileValues))];
      }
    }
  }
  // Now and then a long line, which the reader's buffer must give back.
  if (below(20000) == 0) {
    const std::size_t length = 16 * 1024 + below(96 * 1024);
    *line += "&pad=";
    line->append(length, 'z');
  }
  const std::uint64_t tail = below(8);
  if (tail < 5) {
    *line += " 10.0.0.";
    *line += std::to_string(below(256));
    *line += "/- - GET";
  } else if (tail == 5) {
    *line += "\r";
  }
}
