// Test support for the report's tests: gzip files in a scratch folder
// (testing/temp_dir.h), and a file's bytes.
#ifndef REPORT_TEST_FILES_H_
#define REPORT_TEST_FILES_H_

#include <string>
#include <string_view>

#include "testing/temp_dir.h"

// Writes `bytes` gzip-compressed to the file `name` in `folder`, in
// `members` gzip members one after the other (as `cat a.gz b.gz` makes);
// returns its path.
std::string write_gzip(const TempDir& folder, const std::string& name, std::string_view bytes,
                       int members = 1);

// The bytes of the file at `path`.
std::string read_bytes(const std::string& path);

#endif  // REPORT_TEST_FILES_H_
