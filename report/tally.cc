#include "report/tally.h"

#include <algorithm>
#include <utility>

#include "absl/strings/string_view.h"
#include "report/stable_hash.h"

namespace {

// Abseil's own string_view: Debian's Abseil is built with it, and its
// string maps look texts up by it without a copy.
absl::string_view as_absl(std::string_view text) {
  return absl::string_view(text.data(), text.size());
}

// The figures by status of the requests considered, in the order of
// considered_status_index().
constexpr std::uint64_t Totals::*kRequestsByStatus[] = {
    &Totals::requests_200, &Totals::requests_206, &Totals::requests_304};
constexpr std::uint64_t Totals::*kGainedHitsByStatus[] = {
    &Totals::gained_hits_200, &Totals::gained_hits_206, &Totals::gained_hits_304};
}  // namespace

namespace {

// Makes `sample` the URL `url` (cut to kSampleBytes) with `size`.
void set_sample(SizeSample* sample, std::uint64_t url_hash, std::uint64_t size,
                std::string_view url) {
  sample->url_hash = url_hash;
  sample->size = size;
  cut_text(url, kSampleBytes, &sample->url);
}

}  // namespace

void cut_text(std::string_view text, std::size_t limit, std::string* out) {
  if (text.size() <= limit) {
    out->assign(text);
  } else {
    out->assign(text.substr(0, limit - 3)).append("...");
  }
}

std::string cut_text(std::string_view text, std::size_t limit) {
  std::string cut;
  cut_text(text, limit, &cut);
  return cut;
}

// Short texts (a key's text and its first URL, at most 255 bytes each)
// packed into 1 MiB blocks: no allocation per text, and a text is
// named by one 64-bit number (block, offset, length).
class Tally::TextStore {
 public:
  // Adds `text` cut to `limit` bytes (as cut_text() cuts).
  std::uint64_t add(std::string_view text, std::size_t limit) {
    const bool cut = text.size() > limit;
    text = text.substr(0, cut ? limit - 3 : text.size());
    if (blocks_.empty() || used_ + limit > kBlock) {
      blocks_.push_back(std::unique_ptr<char[]>(new char[kBlock]));  // not zeroed
      used_ = 0;
    }
    const std::size_t length = text.size() + (cut ? 3 : 0);
    const std::uint64_t ref = (static_cast<std::uint64_t>(blocks_.size() - 1) << 28) |
                              (static_cast<std::uint64_t>(used_) << 8) | length;
    char* to = std::copy(text.begin(), text.end(), blocks_.back().get() + used_);
    if (cut) {
      std::copy_n("...", 3, to);
    }
    used_ += length;
    return ref;
  }
  std::string_view get(std::uint64_t ref) const {
    return std::string_view(blocks_[ref >> 28].get() + ((ref >> 8) & (kBlock - 1)), ref & 0xff);
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;
};
static_assert(kKeyTextBytes <= 255 && kSampleBytes <= 255, "a stored text's length fits in 8 bits");

struct Tally::Key {
  std::uint64_t hash = 0;
  std::uint32_t rule = 0;
  std::uint32_t samples = kNoKey;  // index in samples_ once 200s came from several URLs
  RuleCounts counts;
  std::uint64_t text = 0;        // TextStore reference of the key
  std::uint64_t first_text = 0;  // and of the first URL with a complete 200
  std::uint64_t first_url = 0;
  std::uint64_t first_size = 0;
  std::uint64_t min_size = 0;
  std::uint64_t max_size = 0;
  bool has_200 = false;
};

struct Tally::Samples {
  SizeSample smallest;
  SizeSample largest;
};

Tally::Tally()
    : texts_(std::make_unique<TextStore>()) {
  runs_.set_fingerprint(StoreIdAnswers().fingerprint());
  rule_names_.emplace_back();
  rule_indexes_.emplace("", 0);
  rule_counts_.emplace_back();
}

Tally::~Tally() = default;

void Tally::set_chain(StoreIdAnswers* chain) {
  chain_ = chain;
  runs_.set_fingerprint(chain->fingerprint());
}

std::uint32_t Tally::rule_index(std::string_view name) {
  const auto found = rule_indexes_.find(as_absl(name));
  if (found != rule_indexes_.end()) {
    return found->second;
  }
  const auto index = static_cast<std::uint32_t>(rule_names_.size());
  rule_names_.emplace_back(name);
  rule_indexes_.emplace(std::string(name), index);
  rule_counts_.emplace_back();
  return index;
}

std::uint32_t Tally::new_key(std::uint64_t hash, std::uint32_t rule, std::string_view text) {
  const auto index = static_cast<std::uint32_t>(keys_.size());
  Key& key = keys_.emplace_back();
  key.hash = hash;
  key.rule = rule;
  key.text = texts_->add(text, kKeyTextBytes);
  key_indexes_.emplace(hash, index);
  return index;
}

void Tally::begin_input(std::string_view name) {
  inputs_.push_back(InputFigures{std::string(name), 0, 0, 0});
}

void Tally::add_records(const LogRecord* records, std::size_t n) {
  constexpr std::size_t kGroup = 64;
  ParsedRecord parsed[kGroup];
  for (std::size_t first = 0; first < n; first += kGroup) {
    const std::size_t group = std::min(kGroup, n - first);
    for (std::size_t i = 0; i < group; ++i) {
      parser_.parse(records[first + i], &parsed[i]);
    }
    count(parsed, group);
  }
}

void Tally::count(const ParsedRecord* records, std::size_t n) {
  if (inputs_.empty()) {
    begin_input("");
  }
  InputFigures& input = inputs_.back();
  // Records are counted in groups, and the memory a group will touch is
  // asked for before: a busy proxy's tables are far larger than the cache,
  // and the counting would otherwise wait on memory at every record. One
  // group ahead, the URL table's slots (a first part of them); then, for
  // the group itself, all its URLs are looked up one after the other (the
  // processor overlaps their misses), and each entry found leads to its
  // key's figures, a URL not seen yet to the key table's slots for it.
  // These look-ups are only hints: the tables change as records are
  // counted.
  constexpr std::size_t kGroup = 16;
  const auto prefetch_urls = [&](std::size_t from) {
    for (std::size_t i = from; i < std::min(from + kGroup, n); ++i) {
      if (records[i].considered) {
        urls_.prefetch(records[i].url_hash);
      }
    }
  };
  const auto prefetch_keys = [&](std::size_t from) {
    for (std::size_t i = from; i < std::min(from + kGroup, n); ++i) {
      if (!records[i].considered) {
        continue;
      }
      const auto url = urls_.find(records[i].url_hash);
      if (url == urls_.end()) {
        key_indexes_.prefetch(records[i].url_hash);
      } else if (url->second.key != kNoKey) {
        const char* key = reinterpret_cast<const char*>(&keys_[url->second.key]);
        __builtin_prefetch(key);
        __builtin_prefetch(key + sizeof(Key) - 1);
      }
    }
  };
  prefetch_urls(0);
  for (std::size_t i = 0; i < n; ++i) {
    const ParsedRecord& p = records[i];
    if (i % kGroup == 0) {
      prefetch_urls(i + kGroup);
      prefetch_keys(i);
    }
    ++totals_.records;
    ++input.records;
    if (p.cut_by_nul) {
      ++totals_.cut_by_nul;
      ++input.cut_by_nul;
    }
    if (!p.ok) {
      ++totals_.malformed;
      ++input.malformed;
      if (malformed_.size() < kMalformedShown) {
        malformed_.push_back(
            MalformedRecord{input.name, p.line, cut_text(p.text, kMalformedTextBytes)});
      }
      continue;
    }
    if (!p.search_rule.empty()) {
      if (p.tunnel) {
        ++totals_.search_tunnels;
        ++by_rule_[kSearchTunnelsByRule][as_absl(p.search_rule)];
      } else {
        ++totals_.search_requests;
        ++by_rule_[kFilteredSearchesByRule][as_absl(p.search_rule)];
      }
    }
    if (!p.store_key_rule.empty()) {
      const absl::string_view rule = as_absl(p.store_key_rule);
      ++totals_.store_key_tunnels;
      ++by_rule_[kStoreKeyTunnelsByRule][rule];
      add(&totals_.store_key_tunnel_bytes, p.r.bytes);
      add(&by_rule_[kStoreKeyTunnelBytesByRule][rule], p.r.bytes);
    }
    if (p.considered) {
      add_request(p.r, p.url_hash);
    }
  }
}

void Tally::add_request(const AccessRecord& r, std::uint64_t url_hash) {
  const auto status = static_cast<std::size_t>(considered_status_index(r.status));
  ++totals_.requests;
  ++(totals_.*kRequestsByStatus[status]);
  // Every other byte count is a part of this one: when it is exact, so are
  // they.
  add(&totals_.bytes, r.bytes);
  runs_.note_request(url_hash, r.bytes);

  std::uint32_t key_index = kNoKey;
  std::uint32_t rule = 0;
  bool gained = false;
  // One probe finds the URL or makes its place; the place is filled below
  // (only finds come in between, which do not move it).
  const auto [url, url_is_new] = urls_.try_emplace(url_hash, Url{kNoKey, 0});
  if (!url_is_new) {
    key_index = url->second.key;
    rule = url->second.rule;
  } else {
    if (chain_ == nullptr) {
      own_chain_ = std::make_unique<StoreIdAnswers>();
      set_chain(own_chain_.get());
    }
    const StoreKey store_key = chain_->key_of(r.url);
    if (store_key.ok) {
      rule = rule_index(store_key.rule);
      const std::uint64_t key_hash = stable_hash(store_key.key);
      if (const auto known = key_indexes_.find(key_hash); known != key_indexes_.end()) {
        key_index = known->second;
        gained = true;
      } else {
        key_index = new_key(key_hash, rule, store_key.key);
        // The key may be a URL requested earlier that had no key of its
        // own, and so was its own key: this request is then a hit on it,
        // and that URL's later requests are filed under the key. (Its
        // earlier requests and sizes are not in the key's figures.)
        if (const auto as_url = urls_.find(key_hash);
            as_url != urls_.end() && as_url != url && as_url->second.rule == 0) {
          gained = true;
          as_url->second.key = key_index;
        }
      }
    } else if (const auto known = key_indexes_.find(url_hash); known != key_indexes_.end()) {
      // No key of its own, but its URL is a key that a rule made.
      key_index = known->second;
      gained = true;
    }
    url->second = Url{key_index, rule};
  }

  RuleCounts& counts = rule_counts_[rule];
  ++counts.requests;
  if (gained) {
    ++totals_.gained_hits;
    ++(totals_.*kGainedHitsByStatus[status]);
    totals_.gained_bytes += r.bytes;
    ++counts.gained_hits;
    counts.gained_bytes += r.bytes;
  }
  series_.add(r.time, r.bytes, gained, rule);
  if (key_index == kNoKey) {
    return;
  }
  Key& key = keys_[key_index];
  ++key.counts.requests;
  if (gained) {
    ++key.counts.gained_hits;
    key.counts.gained_bytes += r.bytes;
  }
  if (r.status == 200 && transfer_complete(r)) {
    note_complete_200(&key, url_hash, r.bytes, r.url);
  }
}

void Tally::note_complete_200(Key* key, std::uint64_t url_hash, std::uint64_t size,
                              std::string_view url) {
  if (!key->has_200) {
    key->has_200 = true;
    key->first_url = url_hash;
    key->first_size = key->min_size = key->max_size = size;
    key->first_text = texts_->add(url, kSampleBytes);
    return;
  }
  if (url_hash != key->first_url) {
    start_samples(key);
  }
  widen(key, url_hash, size, url, url_hash, size, url);
}

void Tally::start_samples(Key* key) {
  if (key->samples != kNoKey) {
    return;
  }
  // A second URL: from now on the URLs of the extremes are kept.
  const std::string first(texts_->get(key->first_text));
  key->samples = static_cast<std::uint32_t>(samples_.size());
  samples_.push_back(Samples{SizeSample{key->first_url, key->min_size, first},
                             SizeSample{key->first_url, key->max_size, first}});
}

void Tally::widen(Key* key, std::uint64_t smallest_url, std::uint64_t smallest,
                  std::string_view smallest_text, std::uint64_t largest_url, std::uint64_t largest,
                  std::string_view largest_text) {
  if (smallest < key->min_size) {
    key->min_size = smallest;
    if (key->samples != kNoKey) {
      set_sample(&samples_[key->samples].smallest, smallest_url, smallest, smallest_text);
    }
  }
  if (largest > key->max_size) {
    key->max_size = largest;
    if (key->samples != kNoKey) {
      set_sample(&samples_[key->samples].largest, largest_url, largest, largest_text);
    }
  }
}

KeyFigures Tally::figures_of(const Key& key) const {
  KeyFigures f;
  f.hash = key.hash;
  f.rule = rule_names_[key.rule];
  f.key = std::string(texts_->get(key.text));
  f.counts = key.counts;
  f.has_200 = key.has_200;
  if (key.has_200) {
    f.first = SizeSample{key.first_url, key.first_size, std::string(texts_->get(key.first_text))};
    if (key.samples != kNoKey) {
      f.several_urls = true;
      f.smallest = samples_[key.samples].smallest;
      f.largest = samples_[key.samples].largest;
    } else {
      f.smallest = SizeSample{key.first_url, key.min_size, f.first.url};
      f.largest = SizeSample{key.first_url, key.max_size, f.first.url};
    }
  }
  return f;
}

void Tally::summarize_rules(Summary* s) const {
  std::vector<RuleRow> rows(rule_names_.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].rule = rule_names_[i];
    rows[i].counts = rule_counts_[i];
  }
  std::uint64_t own_keys = 0;  // URLs that are their own key
  for (const auto& [hash, url] : urls_) {
    ++rows[url.rule].distinct_urls;
    if (url.rule == 0 && !key_indexes_.contains(hash)) {
      ++own_keys;
    }
  }
  for (const Key& key : keys_) {
    ++rows[key.rule].distinct_keys;
  }
  rows[0].distinct_keys = own_keys;
  s->distinct_keys = keys_.size() + own_keys;
  std::vector<RuleRow> named;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const RuleRow& row = rows[i];
    if (row.counts.requests != 0 || row.distinct_urls != 0 || row.distinct_keys != 0) {
      named.push_back(row);
    }
  }
  std::sort(named.begin(), named.end(), [](const RuleRow& a, const RuleRow& b) {
    if (a.counts.gained_bytes != b.counts.gained_bytes) {
      return a.counts.gained_bytes > b.counts.gained_bytes;
    }
    if (a.counts.gained_hits != b.counts.gained_hits) {
      return a.counts.gained_hits > b.counts.gained_hits;
    }
    if (a.counts.requests != b.counts.requests) {
      return a.counts.requests > b.counts.requests;
    }
    return a.rule < b.rule;
  });
  s->rules = std::move(named);
  s->rules.push_back(rows[0]);
}

void Tally::summarize_keys(std::size_t top_keys, std::size_t suspicious_keys, Summary* s) const {
  std::vector<const Key*> gainers;
  std::vector<const Key*> suspects;
  for (const Key& key : keys_) {
    if (key.counts.gained_hits > 0) {
      gainers.push_back(&key);
    }
    if (key.samples != kNoKey && key.max_size - key.min_size > kSizeMargin) {
      suspects.push_back(&key);
    }
  }
  // By gained hits, then gained bytes, then requests, then text.
  const auto by_gain = [this](const Key* a, const Key* b) {
    if (a->counts.gained_hits != b->counts.gained_hits) {
      return a->counts.gained_hits > b->counts.gained_hits;
    }
    if (a->counts.gained_bytes != b->counts.gained_bytes) {
      return a->counts.gained_bytes > b->counts.gained_bytes;
    }
    if (a->counts.requests != b->counts.requests) {
      return a->counts.requests > b->counts.requests;
    }
    return texts_->get(a->text) < texts_->get(b->text);
  };
  const auto take = [&](std::vector<const Key*>* list, std::size_t n,
                        std::vector<KeyFigures>* out) {
    n = std::min(n, list->size());
    std::partial_sort(list->begin(), list->begin() + static_cast<std::ptrdiff_t>(n), list->end(),
                      by_gain);
    for (std::size_t i = 0; i < n; ++i) {
      out->push_back(figures_of(*(*list)[i]));
    }
  };
  take(&gainers, top_keys, &s->top_keys);
  s->suspicious_total = suspects.size();
  take(&suspects, suspicious_keys, &s->suspicious);
}

void Tally::summarize_series(Summary* s) const {
  s->series_width = series_.shown_width();
  for (const auto& [start, bucket] : series_.at_width(s->series_width)) {
    SeriesRow& row = s->series.emplace_back();
    row.start = start;
    row.counts = bucket.counts;
    row.bytes = bucket.bytes;
    for (const auto& [rule, gains] : bucket.gains) {
      row.gained_hits_by_rule.emplace_back(rule_names_[rule], gains.gained_hits);
      row.gained_bytes_by_rule.emplace_back(rule_names_[rule], gains.gained_bytes);
    }
    std::sort(row.gained_hits_by_rule.begin(), row.gained_hits_by_rule.end());
    std::sort(row.gained_bytes_by_rule.begin(), row.gained_bytes_by_rule.end());
  }
}

Summary Tally::summarize(std::size_t top_keys, std::size_t suspicious_keys) const {
  Summary s;
  s.totals = totals_;
  s.inputs = inputs_;
  s.malformed = malformed_;
  s.distinct_urls = urls_.size();
  summarize_rules(&s);
  summarize_keys(top_keys, suspicious_keys, &s);
  summarize_series(&s);
  for (std::size_t split = 0; split < kByRuleSplits; ++split) {
    s.by_rule[split].assign(by_rule_[split].begin(), by_rule_[split].end());
    std::sort(s.by_rule[split].begin(), s.by_rule[split].end());
  }
  return s;
}

void Tally::for_each_url(const std::function<void(std::uint64_t, std::string_view)>& visit) const {
  for (const auto& [hash, url] : urls_) {
    visit(hash, rule_names_[url.rule]);
  }
}

void Tally::for_each_key(const std::function<void(const KeyFigures&)>& visit) const {
  std::vector<const Key*> order;
  order.reserve(keys_.size());
  for (const Key& key : keys_) {
    order.push_back(&key);
  }
  std::sort(order.begin(), order.end(),
            [](const Key* a, const Key* b) { return a->hash < b->hash; });
  for (const Key* key : order) {
    visit(figures_of(*key));
  }
}

std::vector<std::pair<std::string, RuleCounts>> Tally::rule_counts() const {
  std::vector<std::pair<std::string, RuleCounts>> list;
  for (std::size_t i = 0; i < rule_names_.size(); ++i) {
    list.emplace_back(rule_names_[i], rule_counts_[i]);
  }
  std::sort(list.begin(), list.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return list;
}

void Tally::add(std::uint64_t* to, std::uint64_t value) {
  if (__builtin_add_overflow(*to, value, to)) {
    exact_ = false;
  }
}

void Tally::add_counts(RuleCounts* to, const RuleCounts& from) {
  add(&to->requests, from.requests);
  add(&to->gained_hits, from.gained_hits);
  add(&to->gained_bytes, from.gained_bytes);
}

void Tally::join_url(std::uint64_t hash, std::string_view rule) {
  if (!urls_.contains(hash)) {
    urls_.emplace(hash, Url{kNoKey, rule_index(rule)});
  }
}

void Tally::join_key(const KeyFigures& in) {
  const auto found = key_indexes_.find(in.hash);
  const std::uint32_t index =
      found != key_indexes_.end() ? found->second : new_key(in.hash, rule_index(in.rule), in.key);
  Key& key = keys_[index];
  add_counts(&key.counts, in.counts);
  if (!in.has_200) {
    return;
  }
  if (!key.has_200) {
    key.has_200 = true;
    key.first_url = in.first.url_hash;
    key.first_size = in.first.size;
    key.first_text = texts_->add(in.first.url, kSampleBytes);
    key.min_size = in.smallest.size;
    key.max_size = in.largest.size;
    if (in.several_urls) {
      key.samples = static_cast<std::uint32_t>(samples_.size());
      Samples& samples = samples_.emplace_back();
      set_sample(&samples.smallest, in.smallest.url_hash, in.smallest.size, in.smallest.url);
      set_sample(&samples.largest, in.largest.url_hash, in.largest.size, in.largest.url);
    }
    return;
  }
  if (in.several_urls || in.first.url_hash != key.first_url) {
    start_samples(&key);
  }
  widen(&key, in.smallest.url_hash, in.smallest.size, in.smallest.url, in.largest.url_hash,
        in.largest.size, in.largest.url);
}
