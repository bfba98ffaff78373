// The JSON report: its figures from the figure table (figures.h), its
// records by their member tables (record_formats.h), and the state a merge
// reads back (json_reader.cc).
#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "report/figures.h"
#include "report/json.h"
#include "report/record_formats.h"
#include "report/report_output.h"
#include "report/stable_hash.h"

namespace {

// Appends JSON to a buffer that goes out in pieces.
class JsonOut {
 public:
  // Keeps a reference to the function, not a copy, so it must outlive this object: the destructor
  // may still call it for the last piece.
  explicit JsonOut(const std::function<void(std::string_view)>& write) : write_(write) {}
  ~JsonOut() { flush(); }

  // The text, to append a value by hand right after name().
  std::string& value_text() {
    // The caller appends the value itself, so it counts as written from here on and the next
    // name() puts a comma first. The reference stays good after a flush, which empties the same
    // string.
    fresh_ = false;
    return text_;
  }
  void maybe_flush() {
    if (text_.size() >= kPiece) {
      flush();
    }
  }
  // Touches neither fresh_ nor depth_, so the text can be cut at any byte, even inside a string
  // value.
  void flush() {
    if (!text_.empty()) {
      write_(text_);
      text_.clear();
    }
  }

  // "name":
  void name(std::string_view n) {
    separate();
    append_json_string(n, &text_);
    text_.append(": ");
    fresh_ = true;
  }
  void uint(std::string_view n, std::uint64_t value) {
    name(n);
    text_.append(number(value));
    fresh_ = false;
  }
  void boolean(std::string_view n, bool value) {
    name(n);
    text_.append(value ? "true" : "false");
    fresh_ = false;
  }
  void string(std::string_view n, std::string_view value) {
    name(n);
    append_json_string(value, &text_);
    fresh_ = false;
  }
  void element(std::string_view value) {  // a string in an array
    separate();
    append_json_string(value, &text_);
  }
  // An empty name stands for an array element or the outermost value, so a member of an object
  // must come with a name that is not empty.
  void open(std::string_view n, char bracket) {
    if (!n.empty()) {
      name(n);
    } else {
      separate();
    }
    text_.push_back(bracket);
    fresh_ = true;
    ++depth_;
  }
  void close(char bracket) {
    // The depth goes down first so that the bracket lines up with the line that opened it. If
    // fresh_ is still true, nothing was written inside and the pair comes out as {} or [].
    --depth_;
    if (!fresh_) {
      newline();
    }
    text_.push_back(bracket);
    fresh_ = false;
  }

 private:
  static constexpr std::size_t kPiece = 1 << 20;
  // Goes before a name or an array element. At depth_ 1 the first name gets a newline and two
  // spaces, the second a comma before them; at depth_ 0 there is no newline, so the document
  // starts with its bracket.
  void separate() {
    if (!fresh_) {
      text_.push_back(',');
    }
    if (depth_ > 0) {
      newline();
    }
    fresh_ = false;
  }
  void newline() {
    text_.push_back('\n');
    text_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }

  const std::function<void(std::string_view)>& write_;
  std::string text_;
  bool fresh_ = true;  // nothing written yet in the current object or array
  int depth_ = 0;
};

// The members of `record` named in `members`, in their order.
template <typename Record>
void write_members(JsonOut* j, std::span<const Member<Record>> members, const Record& record) {
  // The first pointer set, in the order count, text, hash, picks the field and its form. A row
  // with neither count nor text must have hash, which is used untested.
  for (const Member<Record>& m : members) {
    if (m.count != nullptr) {
      j->uint(m.name, record.*m.count);
    } else if (m.text != nullptr) {
      j->string(m.name, record.*m.text);
    } else {
      j->string(m.name, hash_text(record.*m.hash));
    }
  }
}

// An array of records, each an object of its members.
template <typename Record>
void write_records(JsonOut* j, std::string_view name, std::span<const Member<Record>> members,
                   const std::vector<Record>& records) {
  j->open(name, '[');
  for (const Record& record : records) {
    j->open("", '{');
    write_members(j, members, record);
    j->close('}');
  }
  j->close(']');
}

void write_counts(JsonOut* j, const RuleCounts& c) {
  write_members<RuleCounts>(j, kCountMembers, c);
}

void write_sample(JsonOut* j, std::string_view name, const SizeSample& sample, bool with_url) {
  j->open(name, '{');
  // Without the URL just the first row of kSampleMembers is written, so the order of that table
  // decides which field stays.
  write_members<SizeSample>(
      j, std::span(kSampleMembers).first(with_url ? std::size(kSampleMembers) : 1), sample);
  j->close('}');
}

// Rules also name objects through open(), which would write no name for an empty one.
std::string_view rule_or_dash(std::string_view rule) {
  return rule.empty() ? kNoRule : rule;
}

// The object `object` of figures, each sum's split by rule after it.
void write_figures(JsonOut* j, const Summary& s, std::string_view object) {
  j->open(object, '{');
  // The whole table is walked and the rows of other objects passed over, so members come out in
  // table order. A by_rule other than kNoSplit is an index into s.by_rule.
  for (const Figure& f : report_figures()) {
    if (f.object != object) {
      continue;
    }
    j->uint(f.name, f.value(s));
    if (f.by_rule != kNoSplit) {
      j->open(std::string(f.name) + std::string(kByRuleSuffix), '{');
      for (const auto& [rule, count] : s.by_rule[f.by_rule]) {
        j->uint(rule, count);
      }
      j->close('}');
    }
  }
  j->close('}');
}

// What the report says of itself: its format, rule set and runs.
void write_header(JsonOut* j, const Tally& tally) {
  // Filled by position: the four values must stay in the order of ReportHeader's fields.
  const ReportHeader header{std::string(kFormatName), static_cast<std::uint64_t>(kJsonVersion),
                            tally.fingerprint(), kSizeMargin};
  const std::span<const Member<ReportHeader>> members = kHeaderMembers;
  // The table is cut at kMembersBeforeRuns because the runs, an array that write_members() cannot
  // write, go between its two parts.
  write_members(j, members.first(kMembersBeforeRuns), header);
  j->open(kRunsMember, '[');
  for (std::uint64_t identity : tally.identities()) {
    j->element(hash_text(identity));
  }
  j->close(']');
  write_members(j, members.subspan(kMembersBeforeRuns), header);
}

// The rules' rows, the top keys and the suspicious keys.
void write_rules_and_keys(JsonOut* j, const Summary& s) {
  j->open("rules", '[');
  for (const RuleRow& row : s.rules) {
    j->open("", '{');
    j->string("rule", rule_or_dash(row.rule));
    write_counts(j, row.counts);
    j->uint("distinct_urls", row.distinct_urls);
    j->uint("distinct_keys", row.distinct_keys);
    j->close('}');
  }
  j->close(']');
  for (const bool suspicious : {false, true}) {
    j->open(suspicious ? "suspicious_keys" : "top_keys", '[');
    for (const KeyFigures& key : suspicious ? s.suspicious : s.top_keys) {
      j->open("", '{');
      j->string("key", key.key);
      j->string("rule", key.rule);
      write_counts(j, key.counts);
      if (suspicious) {
        write_sample(j, "first", key.first, true);
        write_sample(j, "smallest", key.smallest, true);
        write_sample(j, "largest", key.largest, true);
      }
      j->close('}');
    }
    j->close(']');
  }
}

// Every URL's hash, grouped by the rule of its key: each group one string of
// 16-digit hashes, in order.
void write_url_state(JsonOut* j, const Tally& tally) {
  absl::flat_hash_map<std::string_view, std::vector<std::uint64_t>> groups;
  tally.for_each_url(
      [&](std::uint64_t hash, std::string_view rule) { groups[rule].push_back(hash); });
  std::vector<std::string_view> rules;
  for (const auto& [rule, hashes] : groups) {
    rules.push_back(rule);
  }
  // A hash map's order is unspecified; sorting the rules, and below the hashes of each, makes the
  // text independent of it.
  std::sort(rules.begin(), rules.end());
  j->open("urls", '{');
  for (std::string_view rule : rules) {
    std::vector<std::uint64_t>& hashes = groups[rule];
    std::sort(hashes.begin(), hashes.end());
    j->name(rule_or_dash(rule));
    // The string is built by hand so that it can go out in pieces: at 16 digits a hash, 65,536
    // hashes fill kPiece, and maybe_flush() sends them off with the quote still open.
    std::string& text = j->value_text();
    text.push_back('"');
    for (std::uint64_t hash : hashes) {
      text.append(hash_text(hash));
      j->maybe_flush();
    }
    text.push_back('"');
    // Swapping with an empty vector gives the group's memory back now; clear() would keep it until
    // the map goes.
    std::vector<std::uint64_t>().swap(hashes);
  }
  j->close('}');
}

// Every key a rule made, with its counts and size samples.
void write_key_state(JsonOut* j, const Tally& tally) {
  j->open("keys", '[');
  tally.for_each_key([j](const KeyFigures& key) {
    j->open("", '{');
    j->string("hash", hash_text(key.hash));
    j->string("rule", key.rule);
    j->string("key", key.key);
    write_counts(j, key.counts);
    // Keys without has_200 get neither several_urls nor samples. For the others, smallest and
    // largest carry a URL just when several_urls is true, while first has its URL either way.
    if (key.has_200) {
      j->boolean("several_urls", key.several_urls);
      write_sample(j, "first", key.first, true);
      write_sample(j, "smallest", key.smallest, key.several_urls);
      write_sample(j, "largest", key.largest, key.several_urls);
    }
    j->close('}');
    j->maybe_flush();
  });
  j->close(']');
}

// The time series at its own width: each bucket's start, counts, bytes and
// gains by rule.
void write_series_state(JsonOut* j, const Tally& tally) {
  const TimeSeries& series = tally.series();
  j->open(kSeriesMember, '{');
  j->uint(kSeriesWidth, static_cast<std::uint64_t>(series.width()));
  j->open(kSeriesBuckets, '[');
  for (const auto& [start, bucket] : series.buckets()) {
    j->open("", '{');
    j->uint(kSeriesStart, static_cast<std::uint64_t>(start));
    j->uint(kSeriesBytes, bucket.bytes);
    write_counts(j, bucket.counts);
    // Each rule is turned into its name before sorting, so the order follows the names and not the
    // values that bucket.gains is keyed by.
    std::vector<std::pair<std::string_view, RuleCounts>> gains;
    for (const auto& [rule, counts] : bucket.gains) {
      gains.emplace_back(tally.rule_name(rule), counts);
    }
    std::sort(gains.begin(), gains.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    j->open(kSeriesGains, '{');
    for (const auto& [rule, counts] : gains) {
      j->open(rule_or_dash(rule), '{');
      write_counts(j, counts);
      j->close('}');
    }
    j->close('}');
    j->close('}');
  }
  j->close(']');
  j->close('}');
}

// What a merge needs beyond the figures.
void write_state(JsonOut* j, const Tally& tally) {
  j->open("state", '{');
  j->open("rule_counts", '{');
  for (const auto& [rule, counts] : tally.rule_counts()) {
    j->open(rule_or_dash(rule), '{');
    write_counts(j, counts);
    j->close('}');
  }
  j->close('}');
  write_url_state(j, tally);
  write_key_state(j, tally);
  write_series_state(j, tally);
  j->close('}');
}

}  // namespace

void write_json_report(const Summary& s, const Tally& tally,
                       const std::function<void(std::string_view)>& write) {
  JsonOut j(write);
  j.open("", '{');
  write_header(&j, tally);
  write_records<InputFigures>(&j, "inputs", kInputMembers, s.inputs);
  write_figures(&j, s, kTotalsObject);
  write_rules_and_keys(&j, s);
  write_figures(&j, s, kSafeSearchObject);
  write_figures(&j, s, kHttpsReachObject);
  write_records<MalformedRecord>(&j, "malformed", kMalformedMembers, s.malformed);
  write_state(&j, tally);
  j.close('}');
  // When j goes out of scope its destructor sends what is left, the time series included, as
  // write_series_state() does not flush on its way.
  j.value_text().push_back('\n');
}
