/*
 * Folds time buckets into wider ones, for merging, bounding and display. at_width() computes a
 * folded copy, coarsen_to() makes it the series' own, and merge() coarsens first when the incoming
 * bucket is wider, then again while the series holds too many.
 */
#include "report/time_series.h"

#include <array>

namespace {

constexpr std::int64_t kWeek = 7 * 86400;

// Each width divides the next, so buckets fold whole, never split: 604800 * 16 = 9676800 follows
// the week.
constexpr std::array<std::int64_t, 12> make_widths() {
  std::array<std::int64_t, 12> widths{3600, 86400, kWeek};
  for (std::size_t i = 3; i < widths.size(); ++i) {
    widths[i] = widths[i - 1] * 16;
  }
  return widths;
}

constexpr std::array<std::int64_t, 12> kWidths = make_widths();

void add_bucket(const TimeSeries::Bucket& from, TimeSeries::Bucket* to) {
  to->counts.requests += from.counts.requests;
  to->counts.gained_hits += from.counts.gained_hits;
  to->counts.gained_bytes += from.counts.gained_bytes;
  to->bytes += from.bytes;
  for (const auto& [rule, gains] : from.gains) {
    RuleCounts& of_rule = to->gains[rule];
    of_rule.gained_hits += gains.gained_hits;
    of_rule.gained_bytes += gains.gained_bytes;
  }
}

std::size_t index_of(std::int64_t width) {
  for (std::size_t i = 0; i < kWidths.size(); ++i) {
    if (kWidths[i] == width) {
      return i;
    }
  }
  return kWidths.size();
}

}  // namespace

std::span<const std::int64_t> series_widths() {
  return kWidths;
}

std::map<std::int64_t, TimeSeries::Bucket> TimeSeries::at_width(std::int64_t width) const {
  std::map<std::int64_t, Bucket> coarse;
  for (const auto& [start, bucket] : buckets_) {
    add_bucket(bucket, &coarse[start - start % width]);
  }
  return coarse;
}

std::int64_t TimeSeries::shown_width() const {
  if (buckets_.empty()) {
    return width();
  }
  const std::int64_t first = buckets_.begin()->first;
  const std::int64_t last = buckets_.rbegin()->first;
  for (std::size_t i = width_index_; i < kWidths.size(); ++i) {
    const std::int64_t w = kWidths[i];
    // The difference is one less than the buckets spanned, empty ones included, so `<` allows 48.
    // Hours 0 to 71 differ by 71, too many; as days they differ by 2.
    if (static_cast<std::size_t>(last / w - first / w) < kShownBuckets) {
      return w;
    }
  }
  return kWidths.back();
}

void TimeSeries::coarsen_to(std::size_t width_index) {
  width_index_ = std::min(width_index, kWidths.size() - 1);
  buckets_ = at_width(width());
  // It pointed into the map just replaced; null makes the next add() look its bucket up again.
  current_ = nullptr;
}

bool TimeSeries::merge(std::int64_t width, std::int64_t start, const Bucket& bucket) {
  const std::size_t index = index_of(width);
  if (index == kWidths.size() || start < 0 || start % width != 0) {
    return false;
  }
  if (index > width_index_) {
    coarsen_to(index);
  }
  add_bucket(bucket, &buckets_[start - start % this->width()]);
  current_ = nullptr;
  // Far-apart buckets may not share a wider one, so a single step may not suffice.
  while (buckets_.size() > kMaxBuckets && width_index_ + 1 < kWidths.size()) {
    coarsen_to(width_index_ + 1);
  }
  return true;
}
