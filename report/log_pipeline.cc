#include "report/log_pipeline.h"

#include <utility>

namespace {

// About a megabyte of records per batch, four batches in all: the thread
// reads at most three batches ahead.
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;
constexpr std::size_t kBatches = 4;

}  // namespace

LogPipeline::LogPipeline(std::vector<std::unique_ptr<LogReader>> readers)
    : readers_(std::move(readers)) {
  for (std::size_t i = 0; i < kBatches; ++i) {
    batches_.push_back(std::make_unique<Batch>());
    // Room for a batch's bytes and one more record of the longest kind:
    // the records point into the string, which must never move.
    batches_.back()->bytes.reserve(kBatchBytes + LogReader::kMaxRecord);
    free_.push_back(batches_.back().get());
  }
  thread_ = std::thread([this] { read_all(); });
}

LogPipeline::~LogPipeline() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

LogPipeline::Batch* LogPipeline::take_free() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
  if (stop_) {
    return nullptr;
  }
  Batch* batch = free_.back();
  free_.pop_back();
  return batch;
}

void LogPipeline::hand_over(Batch* batch) {
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(batch);
  }
  changed_.notify_all();
}

LogPipeline::Batch* LogPipeline::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !ready_.empty() || finished_; });
  if (ready_.empty()) {
    return nullptr;
  }
  Batch* batch = ready_.front();
  ready_.pop_front();
  return batch;
}

void LogPipeline::recycle(Batch* batch) {
  {
    std::lock_guard lock(mutex_);
    free_.push_back(batch);
  }
  changed_.notify_all();
}

void LogPipeline::read_all() {
  RecordParser parser;
  for (std::size_t input = 0; input < readers_.size(); ++input) {
    LogReader& reader = *readers_[input];
    bool more = true;
    while (true) {
      Batch* batch = take_free();
      if (batch == nullptr) {
        return;  // stopped
      }
      batch->input = input;
      batch->bytes.clear();
      batch->records.clear();
      batch->end_of_input = false;
      batch->error.clear();
      batch->warning.clear();
      // Records are copied into the batch's own bytes (the reader's buffer
      // is reused), one at a time: each is at most kMaxRecord long, so the
      // bytes never outgrow the room reserved for them.
      std::string_view text;
      while (more && batch->bytes.size() < kBatchBytes) {
        if (!reader.next(&text)) {
          more = false;
          break;
        }
        const std::size_t at = batch->bytes.size();
        batch->bytes.append(text);
        const LogRecord copy{std::string_view(batch->bytes).substr(at, text.size()), reader.line(),
                             reader.cut_by_nul(), reader.too_long()};
        parser.parse(copy, &batch->records.emplace_back());
      }
      batch->position = reader.position();
      batch->size = reader.size();
      if (!more) {
        batch->end_of_input = true;
        batch->error = reader.error();
        batch->warning = reader.warning();
      }
      const bool failed = !batch->error.empty();
      hand_over(batch);
      if (failed) {
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
        return;
      }
      if (!more) {
        break;
      }
    }
    readers_[input].reset();
  }
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}
