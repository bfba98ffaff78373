/*
 * Renders a summary as plain text or as JSON, and reads such JSON back into a tally so that
 * reports can be merged. Both outputs walk report_figures() for the sums and their splits by rule,
 * which keeps the two in step. The JSON also carries a "state" object taken from the tally itself,
 * since the summary's rows alone are not enough for a merge. Reading takes two passes over the
 * same text: the first checks the syntax and the header, and after the report is admitted the
 * second adds its counts to the tally.
 */
#include "report/report_output.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>
#include <vector>

#include "helperkit/visible_bytes.h"
#include "report/figures.h"
#include "report/json.h"
#include "report/safesearch_reach.h"
#include "report/stable_hash.h"

namespace {

// The JSON spelling of an empty rule name: rule_or_dash() writes it and rule_from_json() turns it
// back into an empty string.
constexpr std::string_view kNoRule = "-";

std::string number(std::uint64_t n) {
  return std::to_string(n);
}

// Text from a log or a URL, control bytes made visible.
std::string visible(std::string_view bytes) {
  std::string text;
  append_visible(bytes, &text);
  return text;
}

// Widths are minimums, counted in bytes: a longer text is kept whole and pushes the rest of its
// line to the right. The same holds for pad_left().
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
    // The 41 spaces put the split under the figure's comment column: 2 of indent, 22 of label, 14
    // of value and 3 before the comment, as figure() lays them out. A change of those widths has
    // to be made here too.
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
    // A figure without a comment function gets an empty comment, and figure() then leaves out the
    // three spaces as well, so the line has no trailing blanks.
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
  // The total counts every malformed record, while s.malformed holds the ones to show, which may
  // be fewer. With a total of 5 and 2 shown the line reads "5 malformed records skipped; the first
  // 2:"; with all 5 shown it ends in "skipped:", and with none shown in "skipped.".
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
    // Measured on the name as displayed, because making bytes visible can change its length and an
    // empty rule is shown as "(no store key)". That text has 14 characters, which is also the
    // starting width.
    width = std::max(width, rule_name(row.rule).size());
  }
  out->append("  ");
  pad_right("rule", width, out);
  // The headings are spaced to end where the columns below end: widths 12, 12, 12, 13 and 16, the
  // same numbers as in the pad_left() calls. Change both together.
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

// The keys with the most gained hits.
void append_top_keys(const Summary& s, std::string* out) {
  out->append("\nTop keys by gained hits\n");
  if (s.top_keys.empty()) {
    out->append("  (no gained hits)\n");
  } else {
    // As in the rule table, the headings match the widths below: 11 after the indent of 2, then 16
    // and 12. The rule and the key come last because they have no fixed width.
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
  // The heading gives the full number of suspicious keys; this sentence appears when the list
  // below holds fewer of them, so that a shortened list is not taken for the whole.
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
    // Samples with the same URL hash and size become one row with joined labels. If the first
    // reply is also the smallest, at 1000 bytes, and another URL gave 9000, the rows are "first,
    // smallest" with 1000 and "largest" with 9000. Both values are compared, since one URL can
    // have replies of different sizes, and those stay on separate rows.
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
    // Other figures get the plain split that figures() would give them; the search tunnels go on
    // to the two-way split below.
    if (f.by_rule != kSearchTunnelsByRule) {
      out->append(by_rule_line(s.by_rule[f.by_rule]));
      continue;
    }
    RuleCountList reach[2];  // to SafeSearch, out of reach
    std::uint64_t totals[2] = {0, 0};
    // Each rule goes whole to one of the two lists, keeping its order, so the two subtotals add up
    // to the sum of this split. Rules with counts 3 and 2 that are sent to SafeSearch and one with
    // 4 that is not give 5 and 4.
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

}  // namespace

// The sections are appended to one string in reading order; unlike the JSON, the text is returned
// whole and does not go out in pieces.
std::string format_text_report(const Summary& s) {
  std::string out;
  out.append("vandrel-report: what vandrel-storeid's store keys would have saved\n\n");
  append_inputs(s, &out);
  append_requests_and_gains(s, &out);
  append_rules(s, &out);
  append_top_keys(s, &out);
  append_suspicious_keys(s, &out);
  append_safesearch_reach(s, &out);
  return out;
}

namespace {

// Appends JSON to a buffer that goes out in pieces.
class JsonOut {
 public:
  // Keeps a reference to `write`, not a copy, so the function has to outlive this object. The
  // destructor hands over what is left in the buffer, which means the last piece goes out when the
  // object ends.
  explicit JsonOut(const std::function<void(std::string_view)>& write) : write_(write) {}
  ~JsonOut() { flush(); }

  // The text, to append a value by hand right after name().
  std::string& value_text() {
    // The caller is about to append a value, so the next member must be preceded by a comma.
    fresh_ = false;
    return text_;
  }
  // For loops that can write a great deal: it bounds the buffer to about kPiece plus what was
  // appended since the last call. A piece may end in the middle of a JSON string, so the pieces
  // have meaning only when joined in order.
  void maybe_flush() {
    if (text_.size() >= kPiece) {
      flush();
    }
  }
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
  void open(std::string_view n, char bracket) {
    // An empty name opens an element of an array, or the document itself; otherwise the bracket
    // follows the member's name on the same line.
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
    // The depth drops first so that the closing bracket lines up with the line that opened it. An
    // object or array with nothing in it closes at once, as {} or [].
    --depth_;
    if (!fresh_) {
      newline();
    }
    text_.push_back(bracket);
    fresh_ = false;
  }

 private:
  static constexpr std::size_t kPiece = 1 << 20;
  // Goes before each member or element: a comma unless it is the first, then a new line with two
  // spaces per level. The second member at depth 2 thus gets a comma, a newline and four spaces.
  // At depth 0 there is no newline, so the document starts with its bracket.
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

void write_counts(JsonOut* j, const RuleCounts& c) {
  j->uint("requests", c.requests);
  j->uint("gained_hits", c.gained_hits);
  j->uint("gained_bytes", c.gained_bytes);
}

// Zero-padded to 16 digits whatever the value, so 31 becomes "000000000000001f". The URL lists in
// the state depend on this: they join hashes without a separator and are cut every 16 characters
// when read. The buffer's 17th byte is for the terminating NUL.
std::string hex(std::uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, hash);
  return text;
}

// Without the URL, the missing hash tells read_sample() that the sample has a size alone.
void write_sample(JsonOut* j, std::string_view name, const SizeSample& sample, bool with_url) {
  j->open(name, '{');
  j->uint("size", sample.size);
  if (with_url) {
    j->string("hash", hex(sample.url_hash));
    j->string("url", sample.url);
  }
  j->close('}');
}

std::string_view rule_or_dash(std::string_view rule) {
  return rule.empty() ? kNoRule : rule;
}

// read_figures() finds the split by this suffix and takes its 8 characters off again, so the two
// must agree.
std::string by_rule_name(const Figure& figure) {
  return std::string(figure.name) + "_by_rule";
}

// The object `object` of figures, each sum's split by rule after it.
void write_figures(JsonOut* j, const Summary& s, std::string_view object) {
  j->open(object, '{');
  for (const Figure& f : report_figures()) {
    // Each figure names the JSON object it belongs to; the ones of other objects are left for
    // their own call.
    if (f.object != object) {
      continue;
    }
    j->uint(f.name, f.value(s));
    if (f.by_rule != kNoSplit) {
      j->open(by_rule_name(f), '{');
      for (const auto& [rule, count] : s.by_rule[f.by_rule]) {
        j->uint(rule, count);
      }
      j->close('}');
    }
  }
  j->close('}');
}

}  // namespace

// The order of members is for the human reader, since the reading functions look members up by
// name. Rows for people, such as the rules, the top keys and the suspicious keys, are skipped on
// reading; a merge works from the inputs, the figures, the malformed records and the state.
void write_json_report(const Summary& s, const Tally& tally,
                       const std::function<void(std::string_view)>& write) {
  JsonOut j(write);
  j.open("", '{');
  j.string("format", "vandrel-report");
  j.uint("version", kJsonVersion);
  j.string("rule_set", tally.fingerprint());
  // The identities of the runs counted here. On reading, admit() hands them to the tally so that
  // the same counts are not added twice.
  j.open("reports", '[');
  for (std::uint64_t identity : tally.identities()) {
    j.element(hex(identity));
  }
  j.close(']');
  j.uint("size_margin", kSizeMargin);

  j.open("inputs", '[');
  for (const InputFigures& input : s.inputs) {
    j.open("", '{');
    j.string("name", input.name);
    j.uint("records", input.records);
    j.uint("malformed", input.malformed);
    j.uint("cut_by_nul", input.cut_by_nul);
    j.close('}');
  }
  j.close(']');

  write_figures(&j, s, kTotalsObject);

  j.open("rules", '[');
  for (const RuleRow& row : s.rules) {
    j.open("", '{');
    j.string("rule", rule_or_dash(row.rule));
    write_counts(&j, row.counts);
    j.uint("distinct_urls", row.distinct_urls);
    j.uint("distinct_keys", row.distinct_keys);
    j.close('}');
  }
  j.close(']');

  j.open("top_keys", '[');
  for (const KeyFigures& key : s.top_keys) {
    j.open("", '{');
    j.string("key", key.key);
    j.string("rule", key.rule);
    write_counts(&j, key.counts);
    j.close('}');
  }
  j.close(']');

  j.open("suspicious_keys", '[');
  for (const KeyFigures& key : s.suspicious) {
    j.open("", '{');
    j.string("key", key.key);
    j.string("rule", key.rule);
    write_counts(&j, key.counts);
    write_sample(&j, "first", key.first, true);
    write_sample(&j, "smallest", key.smallest, true);
    write_sample(&j, "largest", key.largest, true);
    j.close('}');
  }
  j.close(']');

  write_figures(&j, s, kSafeSearchObject);

  j.open("malformed", '[');
  for (const MalformedRecord& m : s.malformed) {
    j.open("", '{');
    j.string("input", m.input);
    j.uint("line", m.line);
    j.string("text", m.text);
    j.close('}');
  }
  j.close(']');

  // What a merge needs beyond the figures above.
  j.open("state", '{');
  j.open("rule_counts", '{');
  for (const auto& [rule, counts] : tally.rule_counts()) {
    j.open(rule_or_dash(rule), '{');
    write_counts(&j, counts);
    j.close('}');
  }
  j.close('}');
  {
    // URL hashes grouped by rule, each group one string of 16-digit hashes.
    absl::flat_hash_map<std::string_view, std::vector<std::uint64_t>> groups;
    // The map is keyed by views, so the rule names handed over by the tally have to stay in place
    // until the block ends.
    tally.for_each_url(
        [&](std::uint64_t hash, std::string_view rule) { groups[rule].push_back(hash); });
    std::vector<std::string_view> rules;
    for (const auto& [rule, hashes] : groups) {
      rules.push_back(rule);
    }
    // A flat_hash_map has no fixed iteration order, so both the rules and the hashes within a rule
    // are sorted; the list then depends on the counted data and not on the map's layout.
    std::sort(rules.begin(), rules.end());
    j.open("urls", '{');
    for (std::string_view rule : rules) {
      std::vector<std::uint64_t>& hashes = groups[rule];
      std::sort(hashes.begin(), hashes.end());
      j.name(rule_or_dash(rule));
      // The string is built by hand because one rule may hold a very large number of hashes. The
      // reference stays valid across maybe_flush(), which empties the same buffer in place, and
      // hex digits need no JSON escaping.
      std::string& text = j.value_text();
      text.push_back('"');
      for (std::uint64_t hash : hashes) {
        text.append(hex(hash));
        j.maybe_flush();
      }
      text.push_back('"');
      // Swapping with an empty vector gives the memory back now, rule by rule; clear() would keep
      // the capacity until the map is destroyed.
      std::vector<std::uint64_t>().swap(hashes);
    }
    j.close('}');
  }
  j.open("keys", '[');
  tally.for_each_key([&j](const KeyFigures& key) {
    j.open("", '{');
    j.string("hash", hex(key.hash));
    j.string("rule", key.rule);
    j.string("key", key.key);
    write_counts(&j, key.counts);
    // Size samples exist only for keys with a complete 200 reply. With a single URL, the smallest
    // and largest samples are written without it, as it equals the first one's; read_key() copies
    // it back.
    if (key.has_200) {
      j.boolean("several_urls", key.several_urls);
      write_sample(&j, "first", key.first, true);
      write_sample(&j, "smallest", key.smallest, key.several_urls);
      write_sample(&j, "largest", key.largest, key.several_urls);
    }
    j.close('}');
    j.maybe_flush();
  });
  j.close(']');
  j.close('}');
  j.close('}');
  // Ends the document with a newline; the last piece is passed to `write` as j is destroyed on
  // return.
  j.value_text().push_back('\n');
}

namespace {

std::string rule_from_json(std::string name) {
  return name == kNoRule ? std::string() : name;
}

// A member that read_fields() reads: a number or a text.
struct Field {
  std::string_view name;
  std::uint64_t* number;
  std::string* text;
};

Field number_field(std::string_view name, std::uint64_t* number) {
  return Field{name, number, nullptr};
}
Field text_field(std::string_view name, std::string* text) {
  return Field{name, nullptr, text};
}

// Reads the value of the member `name` into its place when `fields` names
// it; false when it does not.
bool read_member(JsonReader* r, std::string_view name, std::initializer_list<Field> fields) {
  // True means that the name was known, not that its value was well-formed: a failed read stays
  // recorded in the reader, and callers look at failed() afterwards.
  const Field* field =
      std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return name == f.name; });
  if (field == fields.end()) {
    return false;
  }
  if (field->number != nullptr) {
    r->read_uint(field->number);
  } else {
    r->read_string(field->text);
  }
  return true;
}

// Reads an object: each member named in `fields` into its place; other
// members are skipped.
bool read_fields(JsonReader* r, std::initializer_list<Field> fields) {
  // A member that is absent from the object is no error here: its place keeps the value it had
  // before the call. Callers that need a member must test for it themselves.
  std::string name;
  if (!r->begin_object()) {
    return false;
  }
  while (r->next_member(&name)) {
    if (!read_member(r, name, fields)) {
      r->skip_value();
    }
  }
  return !r->failed();
}

bool read_counts(JsonReader* r, RuleCounts* c) {
  return read_fields(
      r, {number_field("requests", &c->requests), number_field("gained_hits", &c->gained_hits),
          number_field("gained_bytes", &c->gained_bytes)});
}

// A member of a key's counts, which sit among the key's other members.
bool read_counts_member(JsonReader* r, const std::string& name, RuleCounts* c) {
  if (name == "requests") {
    return r->read_uint(&c->requests);
  }
  if (name == "gained_hits") {
    return r->read_uint(&c->gained_hits);
  }
  if (name == "gained_bytes") {
    return r->read_uint(&c->gained_bytes);
  }
  return r->skip_value();
}

bool parse_hex(std::string_view text, std::uint64_t* value) {
  // Exactly 16 digits fill the 64 bits, so the shifts below cannot lose a digit. Upper-case digits
  // are refused, in line with what hex() writes. *value is left alone on failure.
  if (text.size() != 16) {
    return false;
  }
  std::uint64_t v = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    v = v << 4 | static_cast<std::uint64_t>(digit);
  }
  *value = v;
  return true;
}

bool read_hash(JsonReader* r, std::uint64_t* hash) {
  std::string text;
  if (!r->read_string(&text)) {
    return false;
  }
  return parse_hex(text, hash) || r->fail("a hash is 16 lower-case hex digits");
}

// A sample may come with a size alone; *with_url then becomes false and the hash and URL keep
// their defaults. A hash that is present has to be well-formed.
bool read_sample(JsonReader* r, SizeSample* sample, bool* with_url) {
  std::string hash;
  if (!read_fields(r, {number_field("size", &sample->size), text_field("hash", &hash),
                       text_field("url", &sample->url)})) {
    return false;
  }
  *with_url = !hash.empty();
  return hash.empty() || parse_hex(hash, &sample->url_hash) ||
         r->fail("a hash is 16 lower-case hex digits");
}

bool read_key(JsonReader* r, Tally* tally) {
  KeyFigures key;
  std::string rule;
  std::string name;
  bool have_hash = false;
  bool smallest_url = false;
  bool largest_url = false;
  bool ignored = false;
  if (!r->begin_object()) {
    return false;
  }
  // Members may come in any order, so the checks that involve more than one of them wait until the
  // object has been read.
  while (r->next_member(&name)) {
    if (name == "hash") {
      have_hash = read_hash(r, &key.hash);
    } else if (name == "rule") {
      r->read_string(&rule);
    } else if (name == "key") {
      r->read_string(&key.key);
    } else if (name == "several_urls") {
      r->read_bool(&key.several_urls);
    } else if (name == "first") {
      key.has_200 = read_sample(r, &key.first, &ignored);
    } else if (name == "smallest") {
      read_sample(r, &key.smallest, &smallest_url);
    } else if (name == "largest") {
      read_sample(r, &key.largest, &largest_url);
    } else {
      read_counts_member(r, name, &key.counts);
    }
  }
  // Tested first, so that a reading error is reported as it is and not as a missing hash or rule.
  if (r->failed()) {
    return false;
  }
  // "-" is refused like an empty rule: it marks URLs without a store key, and an entry here is
  // about a key.
  if (!have_hash || rule.empty() || rule == kNoRule) {
    return r->fail("a key without its hash or rule");
  }
  // With several URLs the first one's URL cannot be assumed for the extremes, so both must bring
  // their own.
  if (key.several_urls && (!smallest_url || !largest_url)) {
    return r->fail("a key with several URLs but without the URLs of its extremes");
  }
  // The writer left these out because the key has one URL; filling them in gives merge_key()
  // complete samples to compare with those of other reports.
  if (key.has_200 && !key.several_urls) {
    key.smallest.url_hash = key.largest.url_hash = key.first.url_hash;
    key.smallest.url = key.largest.url = key.first.url;
  }
  key.rule = rule;
  tally->merge_key(key);
  return true;
}

// Merges each part into the tally as soon as it is read, so a failure halfway leaves the earlier
// parts merged.
bool read_state(JsonReader* r, Tally* tally) {
  std::string name;
  std::string member;
  if (!r->begin_object()) {
    return false;
  }
  while (r->next_member(&name)) {
    if (name == "rule_counts") {
      r->begin_object();
      while (r->next_member(&member)) {
        RuleCounts counts;
        if (read_counts(r, &counts)) {
          tally->merge_rule_counts(rule_from_json(member), counts);
        }
      }
    } else if (name == "urls") {
      r->begin_object();
      std::string hashes;
      while (r->next_member(&member) && r->read_string(&hashes)) {
        // Checked before the cutting below, so that each substr() yields a full hash. A list of 32
        // characters gives two hashes, at offsets 0 and 16; an empty list passes and adds nothing.
        if (hashes.size() % 16 != 0) {
          return r->fail("a URL list whose length is not a multiple of 16");
        }
        const std::string rule = rule_from_json(member);
        for (std::size_t i = 0; i < hashes.size(); i += 16) {
          std::uint64_t hash;
          if (!parse_hex(std::string_view(hashes).substr(i, 16), &hash)) {
            return r->fail("a URL hash is 16 lower-case hex digits");
          }
          tally->merge_url(hash, rule);
        }
      }
    } else if (name == "keys") {
      r->begin_array();
      // The work is done in the condition: the loop ends at the end of the array or at the first
      // key that is refused.
      while (r->next_element() && read_key(r, tally)) {
      }
    } else {
      r->skip_value();
    }
  }
  return !r->failed();
}

// An object of figures: the sums into `t`, their splits by rule into the
// tally; computed figures are computed again after the merge.
bool read_figures(JsonReader* r, std::string_view object, Totals* t, Tally* tally) {
  std::string name;
  std::string rule;
  if (!r->begin_object()) {
    return false;
  }
  while (r->next_member(&name)) {
    const Figure* figure = find_figure(object, name);
    // A figure with a stored sum is read straight into its field of the totals. One without is
    // computed from others, so its value falls through to be skipped.
    if (figure != nullptr && figure->sum != nullptr) {
      r->read_uint(&(t->*figure->sum));
      continue;
    }
    const Figure* split = nullptr;
    // Taking off the 8 characters of "_by_rule" gives the figure's own name: "x_by_rule" becomes
    // "x". A name that matches no figure, or a figure without a split, is skipped.
    if (name.ends_with("_by_rule")) {
      split = find_figure(object, std::string_view(name).substr(0, name.size() - 8));
    }
    if (split == nullptr || split->by_rule == kNoSplit) {
      r->skip_value();
      continue;
    }
    r->begin_object();
    while (r->next_member(&rule)) {
      std::uint64_t count = 0;
      if (r->read_uint(&count)) {
        tally->merge_by_rule(split->by_rule, rule, count);
      }
    }
  }
  return !r->failed();
}

// What a report says of itself, read by a first pass before anything is
// added to a tally.
struct ReportHeader {
  std::string format;
  std::uint64_t version = 0;
  std::string rule_set;
  std::uint64_t margin = 0;
  // Tells a report without a "reports" list from one whose list is empty: admit() accepts the
  // first and refuses the second.
  bool have_identities = false;
  std::vector<std::uint64_t> identities;
};

// The first pass: the header, and the whole document's syntax.
bool read_header(std::string_view text, ReportHeader* h, std::string* error) {
  // Goes through the text to its end before the tally is touched, so a syntax error found here
  // costs nothing that was merged before.
  JsonReader r(text);
  r.check_members_to_depth(1);  // the second pass looks deeper
  std::string name;
  r.begin_object();
  while (r.next_member(&name)) {
    if (name == "reports") {
      h->have_identities = true;
      r.begin_array();
      // Each hash is read straight into a new last element. A bad one leaves that element behind,
      // but the pass then fails and the header is not used.
      while (r.next_element() && read_hash(&r, &h->identities.emplace_back())) {
      }
    } else if (!read_member(&r, name,
                            {text_field("format", &h->format), number_field("version", &h->version),
                             text_field("rule_set", &h->rule_set),
                             number_field("size_margin", &h->margin)})) {
      r.skip_value();
    }
  }
  // Asked only when nothing has failed yet, so that the first error is the one reported.
  if (!r.failed() && !r.at_end()) {
    r.fail("text after the report");
  }
  if (r.failed()) {
    *error = r.error();
    return false;
  }
  return true;
}

// Whether a report of `h` may join `tally`; its identities join it if so.
bool admit(std::string_view text, ReportHeader* h, Tally* tally, std::string* error) {
  if (h->format != "vandrel-report") {
    *error = "not a vandrel-report JSON report";
    return false;
  }
  if (h->version != static_cast<std::uint64_t>(kJsonVersion)) {
    *error = "report version " + std::to_string(h->version) + "; this program reads version " +
             std::to_string(kJsonVersion);
    return false;
  }
  // The margin decides which keys count as suspicious, so reports made with different margins are
  // not mixed.
  if (h->margin != kSizeMargin) {
    *error = "made with a size margin of " + std::to_string(h->margin) + " bytes, not " +
             std::to_string(kSizeMargin);
    return false;
  }
  // The first report may have any rule set; later ones must match the tally's, because other rules
  // can give the same URL another key.
  if (tally->reports_merged() > 0 && h->rule_set != tally->fingerprint()) {
    *error = "made with other store-key rules (rule set " + h->rule_set + ", not " +
             tally->fingerprint() + "): their keys cannot be merged";
    return false;
  }
  if (h->have_identities && h->identities.empty()) {
    *error = "an empty list of \"reports\": a report holds the counts of at least one run";
    return false;
  }
  if (!h->have_identities) {
    // Made before reports named the runs they hold: the document stands
    // for itself.
    h->identities.assign(1, stable_hash(text));
  }
  // Comes after the other checks because it changes the tally: a report refused by one of those
  // leaves no identities behind.
  if (!tally->add_identities(h->identities)) {
    *error = "holds counts that are already merged (the same report twice, or a merge of it)";
    return false;
  }
  return true;
}

// The second pass: the figures and the state, into `tally`.
bool read_body(std::string_view text, Tally* tally, std::string* error) {
  JsonReader r(text);
  // One set of totals collects the sums of both figure objects; it joins the tally below, once the
  // whole body has been read without error.
  Totals totals;
  bool have_state = false;
  std::string name;
  r.begin_object();
  while (r.next_member(&name)) {
    if (name == "inputs") {
      r.begin_array();
      while (r.next_element()) {
        InputFigures input;
        if (read_fields(&r,
                        {text_field("name", &input.name), number_field("records", &input.records),
                         number_field("malformed", &input.malformed),
                         number_field("cut_by_nul", &input.cut_by_nul)})) {
          tally->merge_input(std::move(input));
        }
      }
    } else if (name == kTotalsObject || name == kSafeSearchObject) {
      read_figures(&r, name, &totals, tally);
    } else if (name == "malformed") {
      r.begin_array();
      while (r.next_element()) {
        MalformedRecord m;
        if (read_fields(&r, {text_field("input", &m.input), number_field("line", &m.line),
                             text_field("text", &m.text)})) {
          tally->merge_malformed(std::move(m));
        }
      }
    } else if (name == "state") {
      have_state = read_state(&r, tally);
    } else {
      r.skip_value();
    }
  }
  // A text can be valid JSON with a good header and still lack the state, without which the keys
  // and URLs could not be merged.
  if (!r.failed() && !have_state) {
    r.fail("no \"state\": not a whole report");
  }
  if (r.failed()) {
    *error = r.error();
    return false;
  }
  tally->merge_totals(totals);
  // Asked after the last addition, so that it covers the sums of the state as well as the totals
  // just merged.
  if (!tally->exact()) {
    *error = "its counts and those merged before add up to more than 2^64 - 1";
    return false;
  }
  return true;
}

}  // namespace

bool read_json_report(std::string_view text, Tally* tally, std::string* error) {
  ReportHeader header;
  // The order matters: the header pass touches no tally, admit() adds the identities, and
  // read_body() adds the counts. On false, `error` says why, and the tally may already hold part
  // of this report, so it should not be used for figures.
  if (!read_header(text, &header, error) || !admit(text, &header, tally, error) ||
      !read_body(text, tally, error)) {
    return false;
  }
  // Done last, so that a report that failed on the way is not counted as merged.
  tally->count_report(header.rule_set);
  return true;
}
