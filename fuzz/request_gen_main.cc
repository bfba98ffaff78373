// request_gen: writes generated request lines (request_generator.h) to
// standard output, for piping into a helper by hand.
//   request_gen COUNT [SEED]
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/request_generator.h"
#include "helperkit/line_io.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: request_gen COUNT [SEED]\n");
    return 2;
  }
  const std::uint64_t count = std::strtoull(argv[1], nullptr, 10);
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  RequestGenerator generator(seed);
  std::string line;
  std::string block;
  for (std::uint64_t i = 0; i < count; ++i) {
    generator.next(&line);
    block.append(line).append("\n");
    if (block.size() >= 64 * 1024) {
      write_text(STDOUT_FILENO, block);
      block.clear();
    }
  }
  write_text(STDOUT_FILENO, block);
  return 0;
}
