// The time series: buckets by the records' times, bounded, merged exactly
// across widths, and shown in the text and the JSON report.
#include "report/time_series.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/log_reader.h"
#include "report/report_output.h"
#include "report/tally.h"
#include "report/test_files.h"

namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kMonday = 1699833600;  // 2023-11-13 00:00 UTC

// A considered request for a thumbnail: `video` names its key, `host` one
// of its hosts (another host of the same video is a gained hit).
std::string thumbnail(std::int64_t time, int host, const std::string& video, int bytes) {
  return std::to_string(time) + ".250 120 10.0.0.1 TCP_MISS/200 " + std::to_string(bytes) +
         " GET http://i" + std::to_string(host) + ".ytimg.com/vi/" + video +
         "/hqdefault.jpg - HIER_DIRECT/192.0.2.1 image/jpeg\n";
}

std::string page(std::int64_t time, const std::string& path) {
  return std::to_string(time) + ".000 50 10.0.0.4 TCP_MISS/200 800 GET http://www.example.com/" +
         path + " - HIER_DIRECT/192.0.2.6 text/html\n";
}

Tally* read_logs(const std::vector<std::string>& logs, Tally* tally) {
  TempDir folder;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    LogReader reader;
    std::string error;
    const std::string name(1, static_cast<char>('a' + i));
    EXPECT_TRUE(reader.open(folder.write(name, logs[i]), 0, &error)) << error;
    tally->begin_input(name);
    LogRecord batch[16];
    while (const std::size_t n = reader.next_batch(batch, 16)) {
      tally->add_records(batch, n);
    }
  }
  return tally;
}

std::string json_of(const Tally& tally) {
  std::string json;
  write_json_report(tally.summarize(kTopKeys, kSuspiciousShown), tally,
                    [&](std::string_view piece) { json.append(piece); });
  return json;
}

// The shown rows, as text: start, requests, bytes, gains and the gains by rule.
std::vector<std::string> rows_of(const Summary& s) {
  std::vector<std::string> rows;
  for (const SeriesRow& row : s.series) {
    std::string text = std::to_string(row.start) + " " + std::to_string(row.counts.requests) +
                       " " + std::to_string(row.bytes) + " " +
                       std::to_string(row.counts.gained_hits) + " " +
                       std::to_string(row.counts.gained_bytes);
    for (std::size_t i = 0; i < row.gained_hits_by_rule.size(); ++i) {
      text += " " + row.gained_hits_by_rule[i].first + ":" +
              std::to_string(row.gained_hits_by_rule[i].second) + "/" +
              std::to_string(row.gained_bytes_by_rule[i].second);
    }
    rows.push_back(text);
  }
  return rows;
}

TEST(TimeSeries, BoundedAndExactAcrossWidths) {
  TimeSeries hourly;
  TimeSeries long_span;
  std::uint64_t requests = 0;
  // Out of order: each record counts in its own hour.
  for (std::int64_t t : {kMonday + 2 * kHour, kMonday, kMonday + 2 * kHour + 59}) {
    hourly.add(t, 10, false, 0);
  }
  EXPECT_EQ(kHour, hourly.width());
  ASSERT_EQ(2u, hourly.buckets().size());
  EXPECT_EQ(2u, hourly.buckets().at(kMonday + 2 * kHour).counts.requests);
  // More hours than a series keeps: it coarsens to days, sums intact.
  for (std::int64_t h = 0; h <= static_cast<std::int64_t>(kMaxBuckets); ++h) {
    long_span.add(kMonday + h * kHour, 1, h % 2 == 0, 3);
    ++requests;
  }
  EXPECT_EQ(kDay, long_span.width());
  EXPECT_LE(long_span.buckets().size(), kMaxBuckets);
  std::uint64_t total = 0;
  std::uint64_t gained = 0;
  for (const auto& [start, bucket] : long_span.buckets()) {
    EXPECT_EQ(0, start % kDay);
    total += bucket.counts.requests;
    gained += bucket.gains.at(3).gained_hits;
  }
  EXPECT_EQ(requests, total);
  EXPECT_EQ((requests + 1) / 2, gained);
  // Merging the hourly series into the daily one coarsens it: its day
  // gains its three requests.
  for (const auto& [start, bucket] : hourly.buckets()) {
    EXPECT_TRUE(long_span.merge(kHour, start, bucket));
  }
  EXPECT_EQ(24u + 3, long_span.buckets().at(kMonday).counts.requests);
  // A bucket off its width, or of no width, is refused.
  EXPECT_FALSE(long_span.merge(kHour, kMonday + 1, TimeSeries::Bucket{}));
  EXPECT_FALSE(long_span.merge(1000, kMonday, TimeSeries::Bucket{}));
  EXPECT_FALSE(long_span.merge(kHour, -kHour, TimeSeries::Bucket{}));
}

TEST(TimeSeries, ARuleThatStopsShowsInTextJsonAndMerge) {
  // Three days. Day one: a thumbnail under two hosts, a gained hit. Days
  // two and three: the same service's requests no longer gain (new videos
  // under one host each), and pages.
  const std::string log = thumbnail(kMonday + 10, 1, "AAA", 5000) +
                          thumbnail(kMonday + 20, 2, "AAA", 5000) +
                          thumbnail(kMonday + kDay + 30, 1, "BBB", 4000) + page(kMonday + kDay, "a") +
                          thumbnail(kMonday + 2 * kDay + 40, 1, "CCC", 3000) +
                          page(kMonday + 2 * kDay + 50, "b");
  Tally tally;
  const Summary s = read_logs({log}, &tally)->summarize(kTopKeys, kSuspiciousShown);
  EXPECT_EQ(kDay, s.series_width);  // 72 hours of span: by day
  const std::vector<std::string> expected = {
      std::to_string(kMonday) + " 2 10000 1 5000 youtube_thumbnail:1/5000",
      std::to_string(kMonday + kDay) + " 2 4800 0 0",
      std::to_string(kMonday + 2 * kDay) + " 2 3800 0 0",
  };
  EXPECT_EQ(expected, rows_of(s));
  const std::string text = format_text_report(s);
  EXPECT_NE(std::string::npos,
            text.find("By day (UTC), with the gained hits of each rule\n"
                      "  start                 requests           bytes  gained hits    gained bytes\n"
                      "  2023-11-13                   2           10000            1            5000\n"
                      "                                         youtube_thumbnail 1\n"
                      "  2023-11-14                   2            4800            0               0\n"
                      "  2023-11-15 "))
      << text;
  // The JSON report holds the hourly buckets; read back, the same rows.
  Tally back;
  std::string error;
  ASSERT_TRUE(read_json_report(json_of(tally), &back, &error)) << error;
  EXPECT_EQ(expected, rows_of(back.summarize(kTopKeys, kSuspiciousShown)));
}

TEST(TimeSeries, ReportsMergeAsOneRunOverTheirLogs) {
  // Overlapping spans (A: days one and two, B: days two and three), a
  // disjoint one (C: day thirty), and one that coarsened to days (D: more
  // hours than a series keeps). Each has keys of its own, so one run over
  // all the logs gains what the reports gained.
  std::string a;
  std::string b;
  std::string c;
  std::string d;
  for (int i = 0; i < 30; ++i) {
    const std::string video = "V" + std::to_string(i);
    a += thumbnail(kMonday + i * 2000, 1, "A" + video, 100 + i);
    a += thumbnail(kMonday + i * 2000 + 5, 2, "A" + video, 100 + i);
    b += thumbnail(kMonday + kDay + i * 3000, 1, "B" + video, 200 + i);
    b += thumbnail(kMonday + kDay + i * 3000 + 7, 3, "B" + video, 200 + i);
    c += page(kMonday + 30 * kDay + i * 60, "c" + std::to_string(i));
  }
  for (std::int64_t h = 0; h <= static_cast<std::int64_t>(kMaxBuckets); ++h) {
    d += page(kMonday - 200 * kDay + h * kHour, "d" + std::to_string(h));
  }
  for (const std::vector<std::string>& logs :
       {std::vector<std::string>{a, b}, {a, b, c}, {b, c, a}, {a, d}, {d, b, c}}) {
    Tally one_run;
    read_logs(logs, &one_run);
    Tally merged;
    for (const std::string& log : logs) {
      Tally own;
      std::string error;
      ASSERT_TRUE(read_json_report(json_of(*read_logs({log}, &own)), &merged, &error)) << error;
    }
    const Summary want = one_run.summarize(kTopKeys, kSuspiciousShown);
    const Summary got = merged.summarize(kTopKeys, kSuspiciousShown);
    EXPECT_EQ(want.series_width, got.series_width);
    EXPECT_EQ(rows_of(want), rows_of(got));
    EXPECT_EQ(one_run.series().width(), merged.series().width());
  }
}

}  // namespace
