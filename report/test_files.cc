/*
 * Compresses bytes with zlib, one temporary file per gzip member, and joins the members' bytes
 * into the final file.
 */
#include "report/test_files.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

std::string write_gzip(const TempDir& folder, const std::string& name, std::string_view bytes,
                       int members) {
  const std::string file = folder.path() + "/" + name;
  std::string all;
  // The + 1 keeps the step above zero and the pieces at `members` at most: 10 bytes in 3 members
  // are cut 4, 4, 2.
  const std::size_t part = bytes.size() / static_cast<std::size_t>(members) + 1;
  // `all.empty()` lets empty input through once, so it still yields one gzip member.
  for (std::size_t start = 0; start < bytes.size() || all.empty(); start += part) {
    const std::string member_file = file + ".member";
    gzFile gz = gzopen(member_file.c_str(), "wb");
    const std::string_view piece = bytes.substr(start, part);
    gzwrite(gz, piece.data(), static_cast<unsigned>(piece.size()));
    gzclose(gz);
    all += read_bytes(member_file);
    std::filesystem::remove(member_file);
    if (bytes.empty()) {
      break;
    }
  }
  return folder.write(name, all);
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
