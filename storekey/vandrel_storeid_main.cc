// vandrel-storeid: the store-key rewriter as a store_id_program for Squid
// 3.4 and later. See helperkit/squid34_protocol.h for the protocol,
// rules/rule_file.h for the rule files of --rules, storekey/key_bucket.h
// for --buckets.
#include <unistd.h>

#include "helperkit/squid34_program.h"
#include "rules/rule_chain.h"
#include "storekey/key_bucket.h"
#include "storekey/vandrel_storeid.h"

int main(int argc, char** argv) {
  KeyBuckets buckets;
  return run_squid34_program(argc, argv, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO,
                             vandrel_storeid_program(), load_program_rule_files, &buckets);
}
