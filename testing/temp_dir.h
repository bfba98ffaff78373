// Test support: a scratch folder of files, removed with everything in it
// when the object goes.
#ifndef TESTING_TEMP_DIR_H_
#define TESTING_TEMP_DIR_H_

#include <string>

class TempDir {
 public:
  TempDir();  // a fresh folder under /tmp; aborts when none can be made
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // Writes `bytes` to the file `name` in the folder; returns its path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

#endif  // TESTING_TEMP_DIR_H_
