/*
 * Makes a uniquely named folder, writes test files into it and deletes the whole tree on
 * destruction.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

TempDir::TempDir() {
  char pattern[] = "/tmp/cachehelpers-test.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::abort();
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without a filesystem_error, which would end the
  // program if it left a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
  const std::string file = path_ + "/" + name;
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}
