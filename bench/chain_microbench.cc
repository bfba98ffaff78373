// Micro-benchmarks of the rule chains and the URL toolkit, on the URLs of
// the benchmark corpus (testing/corpus.h). Each iteration handles one URL; the
// URLs are taken in turn, so a run sees the corpus mix.
//
//   chain_microbench [--benchmark_filter=REGEX] ...   (Google Benchmark flags)
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "helperkit/squid27_loop.h"
#include "helperkit/url_toolkit.h"
#include "pattern/compiled_pattern.h"
#include "pattern/literal_screen.h"
#include "pattern/literal_search.h"
#include "safesearch/safesearch_chain.h"
#include "storekey/store_key_chain.h"
#include "testing/corpus.h"
#include "testing/memory_file.h"

namespace {

// The corpus URLs of one kind of the mix (all of them for -1).
const std::vector<std::string>& urls(int kind) {
  static const std::vector<CorpusEntry> corpus = generate_corpus(kDefaultCorpusSeed, 20000);
  static std::vector<std::string> by_kind[4];
  std::vector<std::string>& list = by_kind[kind + 1];
  if (list.empty()) {
    for (const CorpusEntry& e : corpus) {
      // Only "http://" URLs reach a chain.
      if (e.url.starts_with("http://") && (kind < 0 || static_cast<int>(e.kind) == kind)) {
        list.push_back(e.url);
      }
    }
  }
  return list;
}

void set_labels(benchmark::State& state, int kind) {
  static const char* const kNames[] = {"mixed", "ordinary", "covered", "near misses"};
  state.SetLabel(kNames[kind + 1]);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Each call reuses the memory of the reply before, as the loops do. `Chain`
// is a built-in chain's function (rewrite_store_key) or its plain twin.
template <auto Chain>
void BM_Chain(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::vector<std::string>& list = urls(kind);
  std::size_t i = 0;
  Rewrite r;
  for (auto _ : state) {
    const std::string& url = list[i];
    i = i + 1 == list.size() ? 0 : i + 1;
    r = Chain(url, std::move(r.reply));
    benchmark::DoNotOptimize(r);
  }
  set_labels(state, kind);
}

BENCHMARK_TEMPLATE(BM_Chain, rewrite_store_key)->Arg(-1)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK_TEMPLATE(BM_Chain, rewrite_store_key_plain)->Arg(-1);
BENCHMARK_TEMPLATE(BM_Chain, rewrite_safesearch)->Arg(-1)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK_TEMPLATE(BM_Chain, rewrite_safesearch_plain)->Arg(-1);

// The toolkit functions, each on the mixed corpus.
template <typename F>
void run_on_urls(benchmark::State& state, F f) {
  const std::vector<std::string>& list = urls(-1);
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& url = list[i];
    i = i + 1 == list.size() ? 0 : i + 1;
    auto result = f(url);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_GetDomain(benchmark::State& state) { run_on_urls(state, [](std::string_view u) { return get_domain(u); }); }
void BM_GetPath(benchmark::State& state) { run_on_urls(state, [](std::string_view u) { return get_path(u, 'Y'); }); }
void BM_GetFilename(benchmark::State& state) { run_on_urls(state, [](std::string_view u) { return get_filename(u); }); }
void BM_GetFoldername(benchmark::State& state) {
  run_on_urls(state, [](std::string_view u) { return get_foldername(u, 2); });
}
void BM_GetVar(benchmark::State& state) { run_on_urls(state, [](std::string_view u) { return get_var(u, "id"); }); }
void BM_RequestUrl(benchmark::State& state) {
  run_on_urls(state, [](std::string_view u) { return request_url(u); });
}
BENCHMARK(BM_GetDomain);
BENCHMARK(BM_GetPath);
BENCHMARK(BM_GetFilename);
BENCHMARK(BM_GetFoldername);
BENCHMARK(BM_GetVar);
BENCHMARK(BM_RequestUrl);

// One pattern three ways: compiled per call (regexMatch), compiled once and
// always searched, compiled once behind its prefilter.
constexpr const char* kPatterns[] = {
    R"(twimg\.com/$)",                          // exact, at the end
    R"(^http://porn.{1,3}\.xvideos\.com/$)",    // a required literal
    R"(/(get_video|videoplayback|videoplay)\?.*id=)",
};

void BM_RegexMatch(benchmark::State& state) {
  const char* pattern = kPatterns[state.range(0)];
  run_on_urls(state, [&](std::string_view u) { return regexMatch(pattern, get_domain(u)); });
  state.SetLabel(pattern);
}
void BM_CompiledSearch(benchmark::State& state) {
  const CompiledPattern compiled(kPatterns[state.range(0)]);
  run_on_urls(state, [&](std::string_view u) { return compiled.search(get_domain(u)); });
  state.SetLabel(compiled.pattern());
}
void BM_CompiledMatches(benchmark::State& state) {
  const CompiledPattern compiled(kPatterns[state.range(0)]);
  run_on_urls(state, [&](std::string_view u) { return compiled.matches(get_domain(u)); });
  state.SetLabel(compiled.pattern());
}
BENCHMARK(BM_RegexMatch)->DenseRange(0, 2);
BENCHMARK(BM_CompiledSearch)->DenseRange(0, 2);
BENCHMARK(BM_CompiledMatches)->DenseRange(0, 2);

// The two multi-literal finders on the same literals and URLs: the SSE2
// pair finder of the built-in index (AnyLiteralFinder, up to 64 literals)
// and the gram table of the rule-file screen (LiteralScreen, any number).
// Sets: 0, the built-in index's screened literals; 1, the literals of a
// rule file in the community database's style (rules/testdata); 2, 64
// literals of one shape, as a large rule file has.
std::vector<std::string> finder_literals(int set) {
  if (set == 0) {
    return {"/speedtest/", "firefox/releases"};
  }
  if (set == 1) {
    return {".dl.sourceforge.net/", "fbcdn", "akamaihd", ".ytimg.com/vi/",
            ".youtube.com/videoplayback?", ".googlevideo.com/videoplayback?", "/speedtest/",
            "google-analytics.com/", ".cdn.example/v", "download.windowsupdate.com/",
            ".akamai.net/", ".rapidshare.com/", "static.example.org/", "example.net/"};
  }
  std::vector<std::string> many;
  for (int i = 0; i < 64; ++i) {
    many.push_back("/site" + std::to_string(i) + "/");
  }
  return many;
}
void BM_PairFinder(benchmark::State& state) {
  const AnyLiteralFinder finder(finder_literals(static_cast<int>(state.range(0))));
  run_on_urls(state, [&](std::string_view u) { return finder.found_mask(u); });
}
void BM_GramScreen(benchmark::State& state) {
  std::vector<std::vector<std::string>> rules;
  for (std::string& literal : finder_literals(static_cast<int>(state.range(0)))) {
    rules.push_back({std::move(literal)});
  }
  const LiteralScreen screen(rules);
  std::vector<std::uint64_t> candidates;
  run_on_urls(state, [&](std::string_view u) {
    screen.candidates(u, &candidates);
    return candidates[0];
  });
}
BENCHMARK(BM_PairFinder)->DenseRange(0, 2);
BENCHMARK(BM_GramScreen)->DenseRange(0, 2);

// The whole request loop in one process: the corpus from memory, the replies
// to /dev/null. What is left of a helper once the pipes cost nothing.
template <typename Chain>
void BM_RequestLoop(benchmark::State& state) {
  static const std::string text = corpus_text(generate_corpus(kDefaultCorpusSeed, 20000));
  const int in = memory_file(text);
  const int out = open("/dev/null", O_WRONLY);
  if (out < 0) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  for (auto _ : state) {
    lseek(in, 0, SEEK_SET);
    run_squid27_loop(in, out, Chain());
  }
  close(in);
  close(out);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 20000);
}
BENCHMARK_TEMPLATE(BM_RequestLoop, StoreKeyChain)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RequestLoop, SafeSearchChain)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
