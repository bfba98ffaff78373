// A log record parsed, with what can be known of it without the counts:
// made apart from the counting (tally.h), in a thread of its own when the
// program reads logs.
#ifndef REPORT_RECORD_PARSER_H_
#define REPORT_RECORD_PARSER_H_

#include <cstdint>
#include <string_view>

#include "report/access_log.h"
#include "report/log_reader.h"
#include "report/safesearch_reach.h"

// 200, 206, 304, the statuses of the requests considered: their index in
// this list; -1 for any other status.
int considered_status_index(int status);

struct ParsedRecord {
  AccessRecord r;
  std::string_view text;  // the record, for the malformed ones shown
  std::uint64_t line = 0;
  std::uint64_t url_hash = 0;    // of a considered request's URL
  std::string_view search_rule;  // the SafeSearch rule of a filtered search or a search tunnel
  bool ok = false;               // well-formed
  bool considered = false;       // GET with status 200, 206 or 304
  bool cut_by_nul = false;
  bool tunnel = false;  // search_rule is that of a CONNECT tunnel's host
  // The store-key rule of a CONNECT tunnel's host (https_reach.h).
  std::string_view store_key_rule;
};

// Parses records. Keeps nothing between records but scratch space: one
// parser per thread.
class RecordParser {
 public:
  void parse(const LogRecord& record, ParsedRecord* out);

 private:
  SafeSearchReach reach_;
};

#endif  // REPORT_RECORD_PARSER_H_
