#include "report/test_files.h"

#include <stdlib.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

ScratchFolder::ScratchFolder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "vandrel-report-test.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::write(std::string_view name, std::string_view bytes) const {
  const std::string file = path_ + "/" + std::string(name);
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

std::string ScratchFolder::write_gzip(std::string_view name, std::string_view bytes,
                                      int members) const {
  const std::string file = path_ + "/" + std::string(name);
  std::string all;
  const std::size_t part = bytes.size() / static_cast<std::size_t>(members) + 1;
  for (std::size_t start = 0; start < bytes.size() || all.empty(); start += part) {
    const std::string member_file = file + ".member";
    gzFile gz = gzopen(member_file.c_str(), "wb");
    const std::string_view piece = bytes.substr(start, part);
    gzwrite(gz, piece.data(), static_cast<unsigned>(piece.size()));
    gzclose(gz);
    all += read(member_file);
    std::filesystem::remove(member_file);
    if (bytes.empty()) {
      break;
    }
  }
  return write(name, all);
}

std::string ScratchFolder::read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
