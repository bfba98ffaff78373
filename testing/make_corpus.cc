// make_corpus: writes generated request lines (testing/corpus.h) to
// standard output.
//
//   make_corpus [LINES] [SEED] [KIND]   (defaults: 100000, the default seed, all)
//   make_corpus hostile LINES [SEED]    hostile lines instead (default seed 1)
//   make_corpus rules COUNT [SEED]      a rule file for --rules instead
//   make_corpus --access-log LINES [SEED]
//
// One request line per line, as the proxy writes them to a helper. The same
// arguments always give the same bytes. KIND (ordinary, covered or near)
// keeps only the lines of that part of the mix, for profiling one part:
// fewer than LINES of them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "testing/corpus.h"

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "rules") == 0) {
    const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : kDefaultCorpusSeed;
    const std::string text = generate_rule_file(seed, std::strtoull(argv[2], nullptr, 10));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc > 2 && std::strcmp(argv[1], "hostile") == 0) {
    // Streamed in blocks: a soak run asks for tens of millions of lines.
    const std::uint64_t count = std::strtoull(argv[2], nullptr, 10);
    HostileLines generator(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
    std::string line;
    std::string block;
    bool ok = true;
    for (std::uint64_t i = 0; i < count && ok; ++i) {
      generator.next(&line);
      block.append(line).append("\n");
      if (block.size() >= 64 * 1024 || i + 1 == count) {
        ok = std::fwrite(block.data(), 1, block.size(), stdout) == block.size();
        block.clear();
      }
    }
    return ok && std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc > 1 && std::strcmp(argv[1], "--access-log") == 0) {
    // LINES records of Squid's native access.log (write_access_log).
    const std::size_t records = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
    const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : kDefaultCorpusSeed;
    bool ok = true;
    write_access_log(seed, records, [&](std::string_view text) {
      ok = ok && std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    });
    return ok && std::fflush(stdout) == 0 ? 0 : 1;
  }
  const std::size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : kDefaultCorpusSeed;
  std::vector<CorpusEntry> entries = generate_corpus(seed, lines);
  if (argc > 3) {
    const struct {
      const char* name;
      UrlKind kind;
    } kKinds[] = {{"ordinary", UrlKind::kOrdinary},
                  {"covered", UrlKind::kCovered},
                  {"near", UrlKind::kNearMiss}};
    const auto* kind = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const auto& k) {
      return std::strcmp(k.name, argv[3]) == 0;
    });
    if (kind == std::end(kKinds)) {
      std::fprintf(stderr, "make_corpus: KIND is ordinary, covered or near\n");
      return 2;
    }
    std::erase_if(entries, [&](const CorpusEntry& e) { return e.kind != kind->kind; });
  }
  const std::string text = corpus_text(entries);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
