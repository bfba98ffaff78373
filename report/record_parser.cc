/*
 * Fills a parsed record from a raw one, resetting the derived fields first so that one output
 * object can serve for many records.
 */
#include "report/record_parser.h"

#include "report/https_reach.h"
#include "report/stable_hash.h"

int considered_status_index(int status) {
  switch (status) {
    case 200:
      return 0;
    case 206:
      return 1;
    case 304:
      return 2;
    default:
      return -1;
  }
}

void RecordParser::parse(const LogRecord& record, ParsedRecord* out) {
  ParsedRecord& p = *out;
  p.text = record.text;
  p.line = record.line;
  p.cut_by_nul = record.cut_by_nul;
  // A record over the reader's limit is not parsed at all, so p.r may then still hold an earlier
  // record's values; read it only when ok is true.
  p.ok = !record.too_long && parse_access_record(record.text, &p.r);
  p.considered = p.ok && p.r.method == "GET" && considered_status_index(p.r.status) >= 0;
  p.url_hash = p.considered ? stable_hash(p.r.url) : 0;
  p.search_rule = {};
  p.tunnel = false;
  p.store_key_rule = {};
  if (!p.ok) {
    return;
  }
  if (p.r.method == "CONNECT") {
    p.search_rule = reach_.search_host_rule(p.r.url);
    p.tunnel = true;
    p.store_key_rule = store_key_tunnel_rule(p.r.url);
  } else {
    p.search_rule = reach_.filtering_rule(p.r.url);
  }
}
