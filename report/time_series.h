// The considered requests over time: requests, bytes, and gained hits and
// bytes by rule, per bucket of the records' timestamps (UTC seconds).
//
// Buckets are aligned to the epoch and their widths nest: an hour, a day,
// a week, then 16 weeks, 256 weeks and on by factors of 16. The series keeps
// one width for all its buckets, the hour while it can; when it would hold
// more than kMaxBuckets buckets it coarsens to the next width, so it stays
// bounded whatever the span of the logs. A record goes to the bucket of its
// own time, in whatever order the records come (several logs, a clock
// step). Since every bucket of a width is the union of whole buckets of
// each finer width, two series merge exactly: the finer is coarsened to the
// other's width and the counts add up; and the shown width (shown_width()),
// chosen for a readable number of rows, is a coarsening too.
#ifndef REPORT_TIME_SERIES_H_
#define REPORT_TIME_SERIES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>

#include "absl/container/flat_hash_map.h"
#include "report/summary.h"

inline constexpr std::size_t kMaxBuckets = 2000;
// The rows a shown series aims at: at most this many, at the finest width.
inline constexpr std::size_t kShownBuckets = 48;

// The widths, in seconds, finest first.
std::span<const std::int64_t> series_widths();

class TimeSeries {
 public:
  struct Bucket {
    RuleCounts counts;  // requests, gained hits and bytes
    std::uint64_t bytes = 0;
    // Gains by rule index (the tally's); only rules with gains here.
    absl::flat_hash_map<std::uint32_t, RuleCounts> gains;
  };

  std::int64_t width() const { return series_widths()[width_index_]; }
  const std::map<std::int64_t, Bucket>& buckets() const { return buckets_; }

  // A considered request at `time`, of `bytes`; a gained hit of `rule`
  // when `gained`. Sums wrap past 2^64 - 1 only where the tally's own
  // sums, which bound them, already went past it.
  void add(std::int64_t time, std::uint64_t bytes, bool gained, std::uint32_t rule) {
    const std::int64_t start = time - time % width();
    if (current_ == nullptr || start != current_start_) {
      current_ = &buckets_[start];
      current_start_ = start;
      if (buckets_.size() > kMaxBuckets && width_index_ + 1 < series_widths().size()) {
        coarsen_to(width_index_ + 1);
        add(time, bytes, gained, rule);
        return;
      }
    }
    ++current_->counts.requests;
    current_->bytes += bytes;
    if (gained) {
      ++current_->counts.gained_hits;
      current_->counts.gained_bytes += bytes;
      RuleCounts& of_rule = current_->gains[rule];
      ++of_rule.gained_hits;
      of_rule.gained_bytes += bytes;
    }
  }

  // Adds `bucket` (of `width`, starting at `start`, its gains by this
  // series' rule indexes) from a merged report; false when `width` is not
  // one of series_widths() or `start` not a multiple of it.
  bool merge(std::int64_t width, std::int64_t start, const Bucket& bucket);

  // The buckets at `width` (a width of the series or a coarser one).
  std::map<std::int64_t, Bucket> at_width(std::int64_t width) const;
  // The width to show: the finest, not finer than the series', at which
  // the span from the first bucket to the last takes at most kShownBuckets.
  std::int64_t shown_width() const;

 private:
  void coarsen_to(std::size_t width_index);

  std::size_t width_index_ = 0;
  std::map<std::int64_t, Bucket> buckets_;
  Bucket* current_ = nullptr;  // the bucket of the last record
  std::int64_t current_start_ = 0;
};

#endif  // REPORT_TIME_SERIES_H_
