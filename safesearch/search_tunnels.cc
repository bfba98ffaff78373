#include "safesearch/search_tunnels.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

namespace {

// Google's search domains: google.com and its country domains, as Google
// lists the domains it serves search on. An exact list and not a pattern
// such as "google.co(m)?.XX": a name under a country's domain is not
// Google's because it reads like one.
constexpr const char kGoogleDomains[] =
    "google.com google.ad google.ae google.com.af google.com.ag google.al google.am google.co.ao "
    "google.com.ar google.as google.at google.com.au google.az google.ba google.com.bd google.be "
    "google.bf google.bg google.com.bh google.bi google.bj google.com.bn google.com.bo "
    "google.com.br google.bs google.bt google.co.bw google.by google.com.bz google.ca google.cd "
    "google.cf google.cg google.ch google.ci google.co.ck google.cl google.cm google.cn "
    "google.com.co google.co.cr google.com.cu google.cv google.com.cy google.cz google.de "
    "google.dj google.dk google.dm google.com.do google.dz google.com.ec google.ee google.com.eg "
    "google.es google.com.et google.fi google.com.fj google.fm google.fr google.ga google.ge "
    "google.gg google.com.gh google.com.gi google.gl google.gm google.gr google.com.gt google.gy "
    "google.com.hk google.hn google.hr google.ht google.hu google.co.id google.ie google.co.il "
    "google.im google.co.in google.iq google.is google.it google.je google.com.jm google.jo "
    "google.co.jp google.co.ke google.com.kh google.ki google.kg google.co.kr google.com.kw "
    "google.kz google.la google.com.lb google.li google.lk google.co.ls google.lt google.lu "
    "google.lv google.com.ly google.co.ma google.md google.me google.mg google.mk google.ml "
    "google.com.mm google.mn google.com.mt google.mu google.mv google.mw google.com.mx "
    "google.com.my google.co.mz google.com.na google.com.ng google.com.ni google.ne google.nl "
    "google.no google.com.np google.nr google.nu google.co.nz google.com.om google.com.pa "
    "google.com.pe google.com.pg google.com.ph google.com.pk google.pl google.pn google.com.pr "
    "google.ps google.pt google.com.py google.com.qa google.ro google.ru google.rw google.com.sa "
    "google.com.sb google.sc google.se google.com.sg google.sh google.si google.sk google.com.sl "
    "google.sn google.so google.sm google.sr google.st google.com.sv google.td google.tg "
    "google.co.th google.com.tj google.tl google.tm google.tn google.to google.com.tr google.tt "
    "google.com.tw google.co.tz google.com.ua google.co.ug google.co.uk google.com.uy "
    "google.co.uz google.com.vc google.co.ve google.co.vi google.com.vn google.vu google.ws "
    "google.rs google.co.za google.co.zm google.co.zw google.cat";

// Other names of the same services, which serve their search too and which
// a client reaches without any tool (a bookmark, a link, an app): they go to
// the engine's SafeSearch address like its main hosts. Each engine serves
// its own names at that address with SafeSearch locked on (its frontends
// serve all of them; the address's certificate covers them), or fails the
// request: a name it does not serve there is refused, never let through.
//   Google: ipv4. and ipv6.google.com (the search page over one IP
//     version), encrypted.google.com (the former https search host).
//   YouTube: youtube.com (without www.), music.youtube.com (YouTube Music,
//     which searches YouTube's videos), youtube-nocookie.com (without www.).
//   Bing: bing.com (without www.), cn.bing.com (Bing in China).
//   DuckDuckGo: html. and lite.duckduckgo.com (its pages without
//     JavaScript, which take the same searches).
// clang-format off
const SearchTunnel kSearchTunnels[] = {
  // name                engine        label         hosts (www_too: and "www." + each)
  //   www_too  other names
  //   address                        moderate
  { "google_tunnel",     "google",     "Google",     kGoogleDomains,
    true,    "ipv4.google.com ipv6.google.com encrypted.google.com",
    "forcesafesearch.google.com",  nullptr },
  { "youtube_tunnel",    "youtube",    "YouTube",
    "www.youtube.com m.youtube.com youtubei.googleapis.com youtube.googleapis.com www.youtube-nocookie.com",
    false,   "youtube.com music.youtube.com youtube-nocookie.com",
    "restrict.youtube.com",        "restrictmoderate.youtube.com" },
  { "bing_tunnel",       "bing",       "Bing",       "www.bing.com",
    false,   "bing.com cn.bing.com",
    "strict.bing.com",             nullptr },
  { "duckduckgo_tunnel", "duckduckgo", "DuckDuckGo", "duckduckgo.com www.duckduckgo.com",
    false,   "html.duckduckgo.com lite.duckduckgo.com",
    "safe.duckduckgo.com",         nullptr },
};
// clang-format on

constexpr std::size_t kRowCount = std::size(kSearchTunnels);
static_assert(kRowCount <= 32, "one bit per row in TunnelSettings::engines_off");

// The longest host name DNS carries (253 characters, a trailing dot aside).
constexpr std::size_t kLongestHost = 253;

struct HostEntry {
  std::string host;
  std::size_t row;
};

// Every host of the table, sorted, for a binary search.
const std::vector<HostEntry>& host_index() {
  static const std::vector<HostEntry> index = [] {
    std::vector<HostEntry> entries;
    for (std::size_t r = 0; r < kRowCount; ++r) {
      for (std::string& host : tunnel_hosts(kSearchTunnels[r])) {
        entries.push_back(HostEntry{std::move(host), r});
      }
    }
    std::sort(entries.begin(), entries.end(),
              [](const HostEntry& a, const HostEntry& b) { return a.host < b.host; });
    return entries;
  }();
  return index;
}

// The port of a target: decimal digits, no leading zero, 1 to 65535.
bool is_port(std::string_view port) {
  if (port.empty() || port.size() > 5 || port.front() == '0') {
    return false;
  }
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// The row whose hosts hold `host` (any letter case, no trailing dot), or
// kRowCount.
std::size_t row_of_host(std::string_view host) {
  char lower[kLongestHost];
  if (host.empty() || host.size() > kLongestHost) {
    return kRowCount;
  }
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view key(lower, host.size());
  const std::vector<HostEntry>& index = host_index();
  const auto at =
      std::lower_bound(index.begin(), index.end(), key,
                       [](const HostEntry& e, std::string_view k) { return e.host < k; });
  return at != index.end() && at->host == key ? at->row : kRowCount;
}

}  // namespace

std::span<const SearchTunnel> search_tunnels() {
  return kSearchTunnels;
}

std::vector<std::string> tunnel_hosts(const SearchTunnel& tunnel) {
  std::vector<std::string> hosts;
  std::string_view rest = tunnel.hosts;
  while (!rest.empty()) {
    const std::size_t space = std::min(rest.find(' '), rest.size());
    hosts.emplace_back(rest.substr(0, space));
    if (tunnel.www_too) {
      hosts.push_back("www." + hosts.back());
    }
    rest.remove_prefix(std::min(space + 1, rest.size()));
  }
  for (rest = tunnel.other_names; !rest.empty();) {
    const std::size_t space = std::min(rest.find(' '), rest.size());
    hosts.emplace_back(rest.substr(0, space));
    rest.remove_prefix(std::min(space + 1, rest.size()));
  }
  return hosts;
}

const char* tunnel_address(const SearchTunnel& tunnel, const TunnelSettings& settings) {
  const auto row = static_cast<std::size_t>(&tunnel - kSearchTunnels);
  if (settings.all_off || (settings.engines_off >> row & 1) != 0) {
    return nullptr;
  }
  if (tunnel.moderate == nullptr) {
    return tunnel.address;
  }
  switch (settings.youtube) {
    case YouTubeLevel::kStrict:
      return tunnel.address;
    case YouTubeLevel::kModerate:
      return tunnel.moderate;
    case YouTubeLevel::kOff:
      break;
  }
  return nullptr;
}

Rewrite answer_search_tunnel(std::string_view target, const TunnelSettings& settings,
                             std::string buffer) {
  buffer.clear();
  Rewrite none{{}, false, std::move(buffer)};
  const std::size_t colon = target.rfind(':');
  if (colon == std::string_view::npos || !is_port(target.substr(colon + 1))) {
    return none;
  }
  std::string_view host = target.substr(0, colon);
  if (host.ends_with('.')) {
    host.remove_suffix(1);
  }
  const std::size_t row = row_of_host(host);
  if (row == kRowCount) {
    return none;
  }
  const char* address = tunnel_address(kSearchTunnels[row], settings);
  if (address == nullptr) {
    return none;
  }
  none.reply.append(address).append(target.substr(colon));
  return Rewrite{kSearchTunnels[row].name, true, std::move(none.reply)};
}

bool apply_tunnel_option(std::string_view name, std::string_view value, TunnelSettings* settings,
                         std::string* problem) {
  if (name == "--no-tunnels") {
    settings->all_off = true;
    return true;
  }
  if (name == "--youtube") {
    constexpr std::pair<std::string_view, YouTubeLevel> kLevels[] = {
        {"strict", YouTubeLevel::kStrict},
        {"moderate", YouTubeLevel::kModerate},
        {"off", YouTubeLevel::kOff},
    };
    for (const auto& level : kLevels) {
      if (value == level.first) {
        settings->youtube = level.second;
        return true;
      }
    }
    problem->assign("--youtube takes strict, moderate or off, not \"")
        .append(value)
        .append("\": YouTube's tunnels stay Strict");
    return false;
  }
  // --no-tunnel ENGINE
  std::string engines;
  for (std::size_t r = 0; r < kRowCount; ++r) {
    if (value == kSearchTunnels[r].engine) {
      settings->engines_off |= std::uint32_t{1} << r;
      return true;
    }
    engines.append(r == 0               ? ""
                   : r + 1 == kRowCount ? " or "
                                        : ", ")
        .append(kSearchTunnels[r].engine);
  }
  problem->assign(name)
      .append(" takes ")
      .append(engines)
      .append(", not \"")
      .append(value)
      .append("\": every engine's tunnels stay answered");
  return false;
}

std::string describe_tunnel_settings(const TunnelSettings& settings) {
  std::string text = "tunnels:";
  if (settings.all_off) {
    return text.append(" off");
  }
  for (const SearchTunnel& tunnel : kSearchTunnels) {
    text.append(&tunnel == kSearchTunnels ? " " : ", ").append(tunnel.engine);
    const char* address = tunnel_address(tunnel, settings);
    if (address == nullptr) {
      text.append(" off");
      continue;
    }
    text.append(" -> ").append(address);
    if (tunnel.moderate != nullptr) {
      text.append(settings.youtube == YouTubeLevel::kModerate ? " (moderate)" : " (strict)");
    }
  }
  return text;
}
