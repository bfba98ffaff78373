// make_corpus: writes the benchmark corpus to standard output.
//
//   make_corpus [LINES] [SEED]        (defaults: 100000, the default seed)
//
// One request line per line, as the proxy writes them to a helper. The same
// arguments always give the same bytes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/corpus.h"

int main(int argc, char** argv) {
  const std::size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : kDefaultCorpusSeed;
  const std::string text = corpus_text(generate_corpus(seed, lines));
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
