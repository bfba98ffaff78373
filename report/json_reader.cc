// Reading a JSON report back (--merge): its figures by the figure table
// (figures.h), its records by the member tables that wrote them
// (record_formats.h), into a TallyMerge.
#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "report/access_log.h"
#include "report/figures.h"
#include "report/json.h"
#include "report/record_formats.h"
#include "report/report_output.h"
#include "report/stable_hash.h"
#include "report/tally_merge.h"

namespace {

constexpr std::string_view kBadHash = "a hash is 16 lower-case hex digits";

// The state writes "no rule" as kNoRule, the tally's side uses an empty name; any other name
// passes unchanged.
std::string rule_from_json(std::string name) {
  return name == kNoRule ? std::string() : name;
}

bool read_hash(JsonReader* r, std::uint64_t* hash) {
  std::string text;
  if (!r->read_string(&text)) {
    return false;
  }
  // When the string was read but is no hash, fail() supplies both the error and the false result.
  return parse_hash_text(text, hash) || r->fail(kBadHash);
}

// Reads the value of the member `name` into `record` when `members` names
// it, and sets its bit in `*seen`; false when `members` does not name it.
// A hash member that is empty counts as absent.
template <typename Record>
bool read_member(JsonReader* r, std::string_view name, std::span<const Member<Record>> members,
                 Record* record, std::uint32_t* seen = nullptr) {
  // The true result says only that the name was found, not that its value was read well: a bad
  // value leaves its error in the reader, and the caller must not skip the value as well. The bit
  // set in `*seen` is the member's index in the table, so a table used with `seen` can have at
  // most 32 members.
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member<Record>& m = members[i];
    if (name != m.name) {
      continue;
    }
    bool present = true;
    if (m.count != nullptr) {
      r->read_uint(&(record->*m.count));
    } else if (m.text != nullptr) {
      r->read_string(&(record->*m.text));
    } else {
      std::string text;
      r->read_string(&text);
      // For an empty string the record keeps the hash it had and the bit stays clear, so the
      // caller can tell "no hash" from a hash of any value.
      present = !text.empty();
      if (present && !parse_hash_text(text, &(record->*m.hash))) {
        r->fail(kBadHash);
      }
    }
    if (seen != nullptr && present) {
      *seen |= std::uint32_t{1} << i;
    }
    return true;
  }
  return false;
}

// Reads an object: each member named in `members` into `record`, other
// members skipped.
template <typename Record>
bool read_record(JsonReader* r, std::span<const Member<Record>> members, Record* record,
                 std::uint32_t* seen = nullptr) {
  // Members may come in any order, and those missing from the text leave their fields in `record`
  // as they were. Unknown members are skipped rather than refused.
  std::string name;
  if (!r->begin_object()) {
    return false;
  }
  while (r->next_member(&name)) {
    if (!read_member(r, name, members, record, seen)) {
      r->skip_value();
    }
  }
  return !r->failed();
}

// An array of records, each handed to `take` once read.
template <typename Record, typename Take>
void read_records(JsonReader* r, std::span<const Member<Record>> members, Take take) {
  // The result of begin_array needs no test: after a failure next_element returns false at once,
  // and the error waits in the reader for the caller's failed().
  r->begin_array();
  while (r->next_element()) {
    // A new record for each element, so that a member missing from one does not keep the value of
    // the element before.
    Record record;
    if (read_record(r, members, &record)) {
      take(std::move(record));
    }
  }
}

// A size sample; `*with_url` tells whether it holds its URL's hash.
bool read_sample(JsonReader* r, SizeSample* sample, bool* with_url) {
  // Bit 1 of `seen` belongs to the table's second entry, so the mask 2 below depends on the order
  // of kSampleMembers: moving "hash" there means changing the mask.
  std::uint32_t seen = 0;
  const bool read = read_record<SizeSample>(r, kSampleMembers, sample, &seen);
  *with_url = (seen & 2) != 0;  // kSampleMembers[1], "hash"
  return read;
}

// One key of the state's "keys".
bool read_key(JsonReader* r, TallyMerge* merge) {
  // Collects all members first and checks them together after the closing brace, since they may
  // come in any order. `urls` follows the order of `samples` and kSampleNames, with 1 and 2 being
  // the smallest and the largest.
  KeyFigures key;
  std::string rule;
  std::string name;
  bool have_hash = false;
  bool urls[3] = {false, false, false};  // the samples hold their URLs
  SizeSample* const samples[3] = {&key.first, &key.smallest, &key.largest};
  constexpr std::string_view kSampleNames[3] = {"first", "smallest", "largest"};
  if (!r->begin_object()) {
    return false;
  }
  while (r->next_member(&name)) {
    const auto sample = std::find(std::begin(kSampleNames), std::end(kSampleNames), name);
    if (sample != std::end(kSampleNames)) {
      const auto i = static_cast<std::size_t>(sample - std::begin(kSampleNames));
      const bool read = read_sample(r, samples[i], &urls[i]);
      // No member states has_200 itself: a key has it exactly when its "first" sample is there and
      // was read.
      if (i == 0) {
        key.has_200 = read;
      }
    } else if (name == "hash") {
      have_hash = read_hash(r, &key.hash);
    } else if (name == "rule") {
      r->read_string(&rule);
    } else if (name == "key") {
      r->read_string(&key.key);
    } else if (name == "several_urls") {
      r->read_bool(&key.several_urls);
    } else if (!read_member<RuleCounts>(r, name, kCountMembers, &key.counts)) {
      r->skip_value();
    }
  }
  if (r->failed()) {
    return false;
  }
  // Any 64-bit number can be a hash, so only the flag shows that it was missing. kNoRule is
  // refused like an empty rule: a key comes from a rule.
  if (!have_hash || rule.empty() || rule == kNoRule) {
    return r->fail("a key without its hash or rule");
  }
  // With several URLs the extremes may belong to other URLs than the first sample, so nothing
  // could be filled in for them.
  if (key.several_urls && (!urls[1] || !urls[2])) {
    return r->fail("a key with several URLs but without the URLs of its extremes");
  }
  // With a single URL all three samples share it, and it is taken from "first" alone. The other
  // figures of the two extremes stay as read.
  if (key.has_200 && !key.several_urls) {
    key.smallest.url_hash = key.largest.url_hash = key.first.url_hash;
    key.smallest.url = key.largest.url = key.first.url;
  }
  key.rule = rule;
  merge->key(key);
  return true;
}

// The state's "urls": strings of 16-digit hashes by the rule of their key.
bool read_urls(JsonReader* r, TallyMerge* merge) {
  std::string member;
  std::string hashes;
  r->begin_object();
  while (r->next_member(&member) && r->read_string(&hashes)) {
    // The hashes stand one after another without separators: 32 characters are two hashes, at
    // offsets 0 and 16. An empty string passes and adds none; 4 characters are refused before any
    // of them is handed on.
    if (hashes.size() % 16 != 0) {
      return r->fail("a URL list whose length is not a multiple of 16");
    }
    const std::string rule = rule_from_json(member);
    for (std::size_t i = 0; i < hashes.size(); i += 16) {
      std::uint64_t hash;
      if (!parse_hash_text(std::string_view(hashes).substr(i, 16), &hash)) {
        return r->fail("a URL hash is 16 lower-case hex digits");
      }
      merge->url(hash, rule);
    }
  }
  return !r->failed();
}

// An object of rule names ("-": none) to counts, each handed to `take`.
template <typename Take>
void read_counts_by_rule(JsonReader* r, Take take) {
  // `take` gets a rule's counts only once their object has been read to its end. An error inside
  // ends the loop through next_member, and the caller finds it with failed().
  std::string rule;
  r->begin_object();
  while (r->next_member(&rule)) {
    RuleCounts counts;
    if (read_record<RuleCounts>(r, kCountMembers, &counts)) {
      take(rule_from_json(rule), counts);
    }
  }
}

// A bucket of the state's time series, as read.
struct SeriesBucket {
  std::uint64_t start = 0;
  std::uint64_t bytes = 0;
  RuleCounts counts;
  std::vector<std::pair<std::string, RuleCounts>> gains;
};

// The counts stand in the bucket's own object, beside its start, bytes and gains, so a name that
// is none of those three is tried against kCountMembers before it is skipped.
bool read_series_bucket(JsonReader* r, SeriesBucket* b) {
  std::string name;
  if (!r->begin_object()) {
    return false;
  }
  while (r->next_member(&name)) {
    if (name == kSeriesStart) {
      r->read_uint(&b->start);
    } else if (name == kSeriesBytes) {
      r->read_uint(&b->bytes);
    } else if (name == kSeriesGains) {
      read_counts_by_rule(r, [&](std::string rule, const RuleCounts& gains) {
        b->gains.emplace_back(std::move(rule), gains);
      });
    } else if (!read_member<RuleCounts>(r, name, kCountMembers, &b->counts)) {
      r->skip_value();
    }
  }
  return !r->failed();
}

// The state's time series: its buckets join once its width is known.
bool read_series(JsonReader* r, TallyMerge* merge) {
  // Stays 0 when the text has no width. The value goes on to merge->series with each bucket, so it
  // is judged only if there is a bucket.
  std::uint64_t width = 0;
  std::vector<SeriesBucket> buckets;
  std::string name;
  if (!r->begin_object()) {
    return false;
  }
  while (r->next_member(&name)) {
    if (name == kSeriesWidth) {
      r->read_uint(&width);
    } else if (name == kSeriesBuckets) {
      r->begin_array();
      // The bucket is added before it is read, so an error leaves a half-filled one at the end of
      // the vector. The failed() test below returns before the buckets are used.
      while (r->next_element() && read_series_bucket(r, &buckets.emplace_back())) {
      }
    } else {
      r->skip_value();
    }
  }
  if (r->failed()) {
    return false;
  }
  for (const SeriesBucket& b : buckets) {
    // The bounds come before the casts: a number from 2^63 up would turn negative as int64_t, and
    // merge->series would see a different time from the one in the report.
    if (width > static_cast<std::uint64_t>(kMaxLoggedTime) ||
        b.start > static_cast<std::uint64_t>(kMaxLoggedTime) ||
        !merge->series(static_cast<std::int64_t>(width), static_cast<std::int64_t>(b.start),
                       b.counts, b.bytes, b.gains)) {
      return r->fail("a time series bucket that is not on one of the series' widths");
    }
  }
  return true;
}

// Each part goes to `merge` as soon as it is read, in whatever order the text has them, and a part
// that is missing adds nothing. Errors found in "rule_counts" or "keys" show in the final
// failed().
bool read_state(JsonReader* r, TallyMerge* merge) {
  std::string name;
  if (!r->begin_object()) {
    return false;
  }
  while (r->next_member(&name)) {
    if (name == "rule_counts") {
      read_counts_by_rule(r, [&](const std::string& rule, const RuleCounts& counts) {
        merge->rule_counts(rule, counts);
      });
    } else if (name == "urls") {
      if (!read_urls(r, merge)) {
        return false;
      }
    } else if (name == kSeriesMember) {
      if (!read_series(r, merge)) {
        return false;
      }
    } else if (name == "keys") {
      // read_key returns false only with an error set, so this loop ends either at the closing
      // bracket or with failed() true.
      r->begin_array();
      while (r->next_element() && read_key(r, merge)) {
      }
    } else {
      r->skip_value();
    }
  }
  return !r->failed();
}

// An object of figures: the sums into `t`, their splits by rule into the
// tally; computed figures are computed again after the merge.
bool read_figures(JsonReader* r, std::string_view object, Totals* t, TallyMerge* merge) {
  // `object` may view the caller's own member name, as it does in read_body, so the names in here
  // are read into strings of their own.
  std::string name;
  std::string rule;
  if (!r->begin_object()) {
    return false;
  }
  while (r->next_member(&name)) {
    const Figure* figure = find_figure(object, name);
    // A figure without a `sum` has no field in Totals to go to: it falls through, and is skipped
    // unless it proves to be a split.
    if (figure != nullptr && figure->sum != nullptr) {
      r->read_uint(&(t->*figure->sum));
      continue;
    }
    const Figure* split = nullptr;
    if (name.ends_with(kByRuleSuffix)) {
      // A split is stored under its figure's name plus kByRuleSuffix. The suffix is cut off to
      // look the figure up, and by_rule then tells which split of the tally gets the counts.
      split = find_figure(object, std::string_view(name).substr(0, name.size() - kByRuleSuffix.size()));
    }
    if (split == nullptr || split->by_rule == kNoSplit) {
      r->skip_value();
      continue;
    }
    r->begin_object();
    while (r->next_member(&rule)) {
      std::uint64_t count = 0;
      if (r->read_uint(&count)) {
        // The rule goes on as it stands in the text, kNoRule included; rule_from_json is not
        // applied here.
        merge->by_rule(split->by_rule, rule, count);
      }
    }
  }
  return !r->failed();
}

// The header, and the runs the report holds.
struct Header {
  ReportHeader members;
  // Tells a report that lacks the list, which is accepted, from one whose list is empty, which
  // admit refuses.
  bool have_identities = false;
  std::vector<std::uint64_t> identities;
};

// The first pass: the header, and the whole document's syntax.
bool read_header(std::string_view text, Header* h, std::string* error) {
  // Walks the whole text, so broken syntax at any depth is found before anything is merged.
  // Members named twice below the top level are left to read_body, whose reader checks at every
  // depth.
  JsonReader r(text);
  r.check_members_to_depth(1);  // the second pass looks deeper
  std::string name;
  r.begin_object();
  while (r.next_member(&name)) {
    if (name == kRunsMember) {
      h->have_identities = true;
      r.begin_array();
      while (r.next_element() && read_hash(&r, &h->identities.emplace_back())) {
      }
    } else if (!read_member<ReportHeader>(&r, name, kHeaderMembers, &h->members)) {
      r.skip_value();
    }
  }
  // Only this pass looks past the closing brace; read_body relies on it having done so.
  if (!r.failed() && !r.at_end()) {
    r.fail("text after the report");
  }
  if (r.failed()) {
    *error = r.error();
    return false;
  }
  return true;
}

// Whether a report of `h` may join; its identities join if so.
bool admit(std::string_view text, Header* h, TallyMerge* merge, std::string* error) {
  // Needs `*error` empty on entry, because an empty string afterwards is what marks a report that
  // passed. The format is tested first, so a JSON text of another kind is called that, and not a
  // report of the wrong version.
  const ReportHeader& m = h->members;
  if (m.format != kFormatName) {
    *error = "not a vandrel-report JSON report";
  } else if (m.version != static_cast<std::uint64_t>(kJsonVersion)) {
    *error = "report version " + std::to_string(m.version) + "; this program reads version " +
             std::to_string(kJsonVersion);
  } else if (m.margin != kSizeMargin) {
    *error = "made with a size margin of " + std::to_string(m.margin) + " bytes, not " +
             std::to_string(kSizeMargin);
  } else if (!merge->same_rules(m.rule_set)) {
    *error = "made with other store-key rules (rule set " + m.rule_set + ", not " +
             merge->fingerprint() + "): their keys cannot be merged";
  } else if (h->have_identities && h->identities.empty()) {
    *error = "an empty list of \"reports\": a report holds the counts of at least one run";
  }
  if (!error->empty()) {
    return false;
  }
  // The hash covers the text byte for byte: the same document given twice gets the same identity
  // and is refused below.
  if (!h->have_identities) {
    // Made before reports named the runs they hold: the document stands
    // for itself.
    h->identities.assign(1, stable_hash(text));
  }
  // Comes after the other checks, so a report refused by them does not leave its runs marked as
  // merged.
  if (!merge->add_runs(h->identities)) {
    *error = "holds counts that are already merged (the same report twice, or a merge of it)";
    return false;
  }
  return true;
}

// The second pass: the figures and the state.
bool read_body(std::string_view text, TallyMerge* merge, std::string* error) {
  // Starts again from the first byte, as the header members may stand anywhere among the figures.
  // The sums gather in `totals` and reach `merge` only when the whole text has been read without
  // error.
  JsonReader r(text);
  Totals totals;
  bool have_state = false;
  std::string name;
  r.begin_object();
  while (r.next_member(&name)) {
    if (name == "inputs") {
      read_records<InputFigures>(&r, kInputMembers,
                                 [&](InputFigures input) { merge->input(std::move(input)); });
    } else if (std::ranges::find(kFigureObjects, name) != std::end(kFigureObjects)) {
      read_figures(&r, name, &totals, merge);
    } else if (name == "malformed") {
      read_records<MalformedRecord>(
          &r, kMalformedMembers, [&](MalformedRecord m) { merge->malformed(std::move(m)); });
    } else if (name == "state") {
      have_state = read_state(&r, merge);
    } else {
      r.skip_value();
    }
  }
  // have_state is false both when "state" is missing and when reading it failed; the failed() test
  // keeps the second case's own error.
  if (!r.failed() && !have_state) {
    r.fail("no \"state\": not a whole report");
  }
  if (r.failed()) {
    *error = r.error();
    return false;
  }
  merge->totals(totals);
  // Asked last, once the totals are in as well, so that it covers all that this report added.
  if (!merge->exact()) {
    *error = "its counts and those merged before add up to more than 2^64 - 1";
    return false;
  }
  return true;
}

}  // namespace

// The order matters: admit needs the header from the first pass, and read_body may hand figures to
// `merge` only after admit has accepted the report. error->clear() is needed because admit takes a
// non-empty `*error` for a refusal, and the caller may pass a string still holding an older
// message.
bool read_json_report(std::string_view text, Tally* tally, std::string* error) {
  TallyMerge merge(tally);
  Header header;
  error->clear();
  if (!read_header(text, &header, error) || !admit(text, &header, &merge, error) ||
      !read_body(text, &merge, error)) {
    return false;
  }
  merge.joined(header.members.rule_set);
  return true;
}
