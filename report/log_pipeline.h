// Reads and parses logs in a thread of its own, so that reading,
// decompressing and parsing the next records overlaps the counting of the
// ones before (Tally::count needs the records in order, one thread).
#ifndef REPORT_LOG_PIPELINE_H_
#define REPORT_LOG_PIPELINE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "report/log_reader.h"
#include "report/record_parser.h"

class LogPipeline {
 public:
  // Records of one log, in order; each log ends with a batch marked
  // `end_of_input` (perhaps without records), which carries the log's read
  // error or warning if it has one.
  struct Batch {
    std::size_t input = 0;  // index in the paths
    std::string bytes;      // the records, back to back: `records` point into it
    std::vector<ParsedRecord> records;
    std::uint64_t position = 0;  // how far the log has been read, of `size` (0: unknown)
    std::uint64_t size = 0;
    bool end_of_input = false;
    std::string error;
    std::string warning;  // what the log's reader passed over (LogReader::warning)
  };

  // Starts reading the logs `readers`, opened, in order; each is closed
  // (and its memory given back) once read.
  explicit LogPipeline(std::vector<std::unique_ptr<LogReader>> readers);
  // Stops the reading (even half-way) and waits for the thread.
  ~LogPipeline();
  LogPipeline(const LogPipeline&) = delete;
  LogPipeline& operator=(const LogPipeline&) = delete;

  // The next batch, or null after the last. Give it back with recycle()
  // before asking for more than a few.
  Batch* next();
  void recycle(Batch* batch);

 private:
  void read_all();
  Batch* take_free();
  void hand_over(Batch* batch);

  std::vector<std::unique_ptr<LogReader>> readers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Batch>> batches_;  // all of them, for their lifetime
  std::vector<Batch*> free_;
  std::deque<Batch*> ready_;
  bool finished_ = false;  // the thread has handed over its last batch
  bool stop_ = false;
  std::thread thread_;
};

#endif  // REPORT_LOG_PIPELINE_H_
