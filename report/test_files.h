// Test support: a scratch folder of files, removed with everything in it.
#ifndef REPORT_TEST_FILES_H_
#define REPORT_TEST_FILES_H_

#include <string>
#include <string_view>

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  // Writes `bytes` to the file `name` in the folder; returns its path.
  std::string write(std::string_view name, std::string_view bytes) const;
  // Writes `bytes` gzip-compressed (in `members` gzip members, one after
  // the other, as `cat a.gz b.gz` makes).
  std::string write_gzip(std::string_view name, std::string_view bytes, int members = 1) const;
  // The bytes of the file at `path`.
  static std::string read(const std::string& path);

 private:
  std::string path_;
};

#endif  // REPORT_TEST_FILES_H_
