// The text report: a table for a terminal, from the figure table
// (figures.h) and the summary's lists.
#include <algorithm>
#include <ctime>
#include <utility>
#include <vector>

#include "helperkit/visible_bytes.h"
#include "report/figures.h"
#include "report/report_output.h"
#include "report/safesearch_reach.h"

namespace {

// Text from a log or a URL, control bytes made visible.
std::string visible(std::string_view bytes) {
  std::string text;
  append_visible(bytes, &text);
  return text;
}

void pad_right(std::string_view text, std::size_t width, std::string* out) {
  out->append(text);
  if (text.size() < width) {
    out->append(width - text.size(), ' ');
  }
}

void pad_left(std::string_view text, std::size_t width, std::string* out) {
  if (text.size() < width) {
    out->append(width - text.size(), ' ');
  }
  out->append(text);
}

// A rule's name as the text shows it. Names come from rule files (safe
// bytes only) or from merged reports (any bytes): made visible like
// everything else from outside.
std::string rule_name(std::string_view rule) {
  return rule.empty() ? std::string("(no store key)") : visible(rule);
}

// "    google_safe 3, bing_safe 1\n" under a figure; nothing for no counts.
std::string by_rule_line(const RuleCountList& counts) {
  std::string text;
  for (const auto& [rule, count] : counts) {
    text.append(text.empty() ? std::string(41, ' ') : ", ")
        .append(visible(rule))
        .append(" ")
        .append(number(count));
  }
  if (!text.empty()) {
    text.push_back('\n');
  }
  return text;
}

// A figure line: label, value, comment.
void figure(std::string_view label, std::uint64_t value, std::string_view comment,
            std::string* out) {
  out->append("  ");
  pad_right(label, 22, out);
  pad_left(number(value), 14, out);
  if (!comment.empty()) {
    out->append("   ").append(comment);
  }
  out->push_back('\n');
}

// The figures of one section of the text, each with its split by rule.
void figures(const Summary& s, TextSection section, std::string* out) {
  for (const Figure& f : report_figures()) {
    if (f.section != section) {
      continue;
    }
    figure(f.label, f.value(s), f.comment != nullptr ? f.comment(s) : "", out);
    if (f.by_rule != kNoSplit) {
      out->append(by_rule_line(s.by_rule[f.by_rule]));
    }
  }
}

// The inputs, and the malformed records shown.
void append_inputs(const Summary& s, std::string* out) {
  const Totals& t = s.totals;
  out->append("Input\n");
  for (const InputFigures& input : s.inputs) {
    out->append("  ")
        .append(visible(input.name))
        .append(": ")
        .append(number(input.records))
        .append(" records, ");
    out->append(number(input.malformed)).append(" malformed");
    if (input.cut_by_nul != 0) {
      out->append(", ")
          .append(number(input.cut_by_nul))
          .append(" cut by the proxy (ended by a NUL byte)");
    }
    out->push_back('\n');
  }
  if (t.malformed != 0) {
    out->append("  ")
        .append(number(t.malformed))
        .append(t.malformed == 1 ? " malformed record" : " malformed records");
    out->append(" skipped");
    if (!s.malformed.empty()) {
      out->append(s.malformed.size() < t.malformed ? "; the first " + number(s.malformed.size())
                                                   : "");
      out->append(":\n");
      for (const MalformedRecord& m : s.malformed) {
        out->append("    ")
            .append(visible(m.input))
            .append(":")
            .append(number(m.line))
            .append(": ");
        out->append(visible(m.text)).push_back('\n');
      }
    } else {
      out->append(".\n");
    }
  }
}

// The requests considered and the gained hits.
void append_requests_and_gains(const Summary& s, std::string* out) {
  out->append("\nRequests considered (GET with status 200, 206 or 304)\n");
  figures(s, TextSection::kRequests, out);

  out->append("\nGained hits: requests whose store key was seen earlier but whose URL was not\n");
  figures(s, TextSection::kGained, out);
  out->append(
      "  An upper bound: every object counts as kept from its first request on. A real\n"
      "  cache lets objects expire, evicts them for room and does not store every reply.\n");
}

// The rules' rows.
void append_rules(const Summary& s, std::string* out) {
  out->append("\nPer rule, by gained bytes\n");
  std::size_t width = 14;
  for (const RuleRow& row : s.rules) {
    width = std::max(width, rule_name(row.rule).size());
  }
  out->append("  ");
  pad_right("rule", width, out);
  out->append("    requests        URLs        keys  gained hits    gained bytes\n");
  for (const RuleRow& row : s.rules) {
    out->append("  ");
    pad_right(rule_name(row.rule), width, out);
    pad_left(number(row.counts.requests), 12, out);
    pad_left(number(row.distinct_urls), 12, out);
    pad_left(number(row.distinct_keys), 12, out);
    pad_left(number(row.counts.gained_hits), 13, out);
    pad_left(number(row.counts.gained_bytes), 16, out);
    out->push_back('\n');
  }
}

// The considered requests over time, each bucket with the rules that
// gained in it: a rule whose gains stop shows no more.
void append_series(const Summary& s, std::string* out) {
  out->append("\n")
      .append(series_title(s.series_width))
      .append(" (UTC), with the gained hits of each rule\n");
  if (s.series.empty()) {
    out->append("  (no requests considered)\n");
    return;
  }
  out->append("  start                 requests           bytes  gained hits    gained bytes\n");
  for (const SeriesRow& row : s.series) {
    out->append("  ");
    pad_right(bucket_start(row.start, s.series_width), 16, out);
    pad_left(number(row.counts.requests), 14, out);
    pad_left(number(row.bytes), 16, out);
    pad_left(number(row.counts.gained_hits), 13, out);
    pad_left(number(row.counts.gained_bytes), 16, out);
    out->push_back('\n');
    out->append(by_rule_line(row.gained_hits_by_rule));
  }
}

// The keys with the most gained hits.
void append_top_keys(const Summary& s, std::string* out) {
  out->append("\nTop keys by gained hits\n");
  if (s.top_keys.empty()) {
    out->append("  (no gained hits)\n");
  } else {
    out->append("  gained hits    gained bytes    requests  rule / key\n");
    for (const KeyFigures& key : s.top_keys) {
      out->append("  ");
      pad_left(number(key.counts.gained_hits), 11, out);
      pad_left(number(key.counts.gained_bytes), 16, out);
      pad_left(number(key.counts.requests), 12, out);
      out->append("  ")
          .append(rule_name(key.rule))
          .append("  ")
          .append(visible(key.key))
          .push_back('\n');
    }
  }
}

// The suspicious keys, each with its samples.
void append_suspicious_keys(const Summary& s, std::string* out) {
  out->append("\nSuspicious keys: ").append(number(s.suspicious_total));
  out->append("\n  Keys under which complete 200 replies from different URLs differ in size by\n");
  out->append("  more than ")
      .append(number(kSizeMargin))
      .append(" bytes, more than reply headers explain: these may serve\n");
  out->append("  one URL's object for another.");
  if (s.suspicious.size() < s.suspicious_total) {
    out->append(" The first ").append(number(s.suspicious.size())).append(", by gained hits:");
  }
  out->push_back('\n');
  for (const KeyFigures& key : s.suspicious) {
    out->append("  ")
        .append(visible(key.key))
        .append("  (")
        .append(rule_name(key.rule))
        .append(")\n");
    out->append("    complete 200 replies of ").append(number(key.smallest.size)).append(" to ");
    out->append(number(key.largest.size))
        .append(" bytes; requests ")
        .append(number(key.counts.requests));
    out->append(", gained hits ").append(number(key.counts.gained_hits)).push_back('\n');
    // The first URL, the smallest reply's and the largest's, each once.
    const std::pair<std::string, const SizeSample*> samples[] = {
        {"first", &key.first}, {"smallest", &key.smallest}, {"largest", &key.largest}};
    std::vector<std::pair<std::string, const SizeSample*>> shown;
    for (const auto& labelled : samples) {
      const SizeSample* sample = labelled.second;
      const auto same = std::find_if(shown.begin(), shown.end(), [sample](const auto& other) {
        return other.second->url_hash == sample->url_hash && other.second->size == sample->size;
      });
      if (same != shown.end()) {
        same->first.append(", ").append(labelled.first);
      } else {
        shown.push_back(labelled);
      }
    }
    for (const auto& [label, sample] : shown) {
      out->append("    ");
      pad_right(label, 16, out);
      pad_left(number(sample->size), 10, out);
      out->append("  ").append(visible(sample->url)).push_back('\n');
    }
  }
}

// The SafeSearch reach. The search tunnels are split by where they end:
// those brenvik-rewrite sends to the engine's SafeSearch address, and those
// that nothing filters without SSL-bump, each by rule.
void append_safesearch_reach(const Summary& s, std::string* out) {
  out->append("\nSafeSearch reach (every well-formed record, whatever its method and status)\n");
  for (const Figure& f : report_figures()) {
    if (f.section != TextSection::kSafeSearch) {
      continue;
    }
    figure(f.label, f.value(s), f.comment != nullptr ? f.comment(s) : "", out);
    if (f.by_rule != kSearchTunnelsByRule) {
      out->append(by_rule_line(s.by_rule[f.by_rule]));
      continue;
    }
    RuleCountList reach[2];  // to SafeSearch, out of reach
    std::uint64_t totals[2] = {0, 0};
    for (const auto& [rule, count] : s.by_rule[f.by_rule]) {
      const int out_of_reach = SafeSearchReach::sent_to_safesearch(rule) ? 0 : 1;
      reach[out_of_reach].emplace_back(rule, count);
      totals[out_of_reach] += count;
    }
    figure("  to SafeSearch", totals[0], "sent by brenvik-rewrite to the engine's SafeSearch address",
           out);
    out->append(by_rule_line(reach[0]));
    figure("  out of reach", totals[1], "Yahoo, Ask, other hosts: unfiltered without SSL-bump", out);
    out->append(by_rule_line(reach[1]));
  }
}


// The tunnels to the store-key rules' hosts, which no key can reach, by
// rule.
void append_https_reach(const Summary& s, std::string* out) {
  out->append("\nStore-key services in tunnels (CONNECT to the hosts of the store-key rules)\n");
  figures(s, TextSection::kHttpsReach, out);
  out->append(
      "  No store key sees inside a tunnel: SSL-bump of these hosts would let the keys\n"
      "  see their requests as https:// URLs.\n");
}
}  // namespace

std::string format_text_report(const Summary& s) {
  std::string out;
  out.append("vandrel-report: what vandrel-storeid's store keys would have saved\n\n");
  append_inputs(s, &out);
  append_requests_and_gains(s, &out);
  append_rules(s, &out);
  append_series(s, &out);
  append_top_keys(s, &out);
  append_suspicious_keys(s, &out);
  append_safesearch_reach(s, &out);
  append_https_reach(s, &out);
  return out;
}
