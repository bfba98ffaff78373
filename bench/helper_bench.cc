// helper_bench: times whole helper processes against the echo limit.
//
//   helper_bench [--lines N] [--lockstep-lines N] [--rounds N] [--seed N]
//                [--corpus FILE] [--bin DIR] [--program NAME=PATH]...
//                [--channel-ids] [--pin]
//
// Every program (by default echo_helper, vandrel and brenvik from the folder
// of this binary, or --bin DIR) answers the same corpus in two ways:
//   streamed   the whole corpus is written into the program's standard
//              input through a pipe while its replies are read from another;
//              the program still flushes each reply (one write per line).
//              Timed from the start of the process to its exit.
//   lock-step  one request in flight, as a proxy drives a helper without
//              concurrency: write a line, wait for its reply, write the next.
//              Timed from the first request to the last reply.
// The programs take turns within each round, in an order that rotates from
// round to round, so that a burst of load elsewhere on the machine spreads
// over all of them. The report gives the median rate of each program, the
// median over rounds of its rate divided by the echo's in the same round,
// and peak RSS (from wait4) at the full corpus and at a tenth of it, which
// shows whether memory grows with the number of requests.
//
// --channel-ids puts a channel-ID ("0 ", "1 ", ...) before every request,
// as current Squid does with concurrency=N, for helpers of that protocol
// (the echo then answers with the channel-ID alone).
//
// --pin runs this runner on one processor and every program on another
// (the first two it may use), so that neither waits for the other's time
// slice and the scheduler does not move them: on a small virtual machine
// this takes most of the spread out of the rates. Without two processors it
// says so and runs unpinned.
//
// Nothing here passes or fails on time: the exit status is non-zero only
// when a program did not answer every line.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/corpus.h"
#include "testing/subprocess.h"

namespace {

struct Program {
  std::string name;
  std::string path;
};

struct Options {
  std::size_t lines = 500000;
  std::size_t lockstep_lines = 40000;
  std::size_t rounds = 5;
  std::uint64_t seed = kDefaultCorpusSeed;
  std::string corpus_file;
  std::string bin;
  std::vector<Program> programs;
  bool channel_ids = false;
  bool pin = false;
};

struct Run {
  double seconds = 0;
  std::size_t replies = 0;
  long max_rss_kb = 0;
  double cpu_seconds = 0;  // the program's own, user and system
};

using Clock = std::chrono::steady_clock;

// Nothing here gives up on a slow program; a day stands for no limit.
constexpr int kNoTimeLimit = 24 * 3600 * 1000;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Starts the programs (testing/subprocess.h): forked before the corpus
// exists, so that their peak RSS is their own.
Launcher* launcher = nullptr;

std::size_t count_newlines(const char* data, std::size_t size) {
  return static_cast<std::size_t>(std::count(data, data + size, '\n'));
}

// The whole input written while the replies are read, as fast as the program
// takes them.
Run run_streamed(const Program& program, std::string_view input) {
  const Clock::time_point start = Clock::now();
  Child child(program.path, {}, launcher);
  Run run;
  child.stream(input, [&](std::string_view replies) {
    run.replies += count_newlines(replies.data(), replies.size());
  });
  const Child::Result result = child.finish(kNoTimeLimit);
  run.max_rss_kb = result.usage.max_rss_kib;
  run.cpu_seconds = result.usage.cpu_seconds;
  run.seconds = since(start);
  return run;
}

// One request in flight: each line is written only after the reply to the
// previous one has arrived.
Run run_lockstep(const Program& program, const std::vector<std::string_view>& lines) {
  Child child(program.path, {}, launcher);
  Run run;
  const Clock::time_point start = Clock::now();
  for (std::string_view line : lines) {
    // `line` includes its newline.
    if (!child.send(line)) {
      break;
    }
    bool answered = false;
    while (!answered) {
      const std::string_view replies = child.read_some(kNoTimeLimit);
      if (replies.empty()) {
        break;
      }
      const std::size_t got = count_newlines(replies.data(), replies.size());
      run.replies += got;
      answered = got > 0;
    }
    if (!answered) {
      break;
    }
  }
  run.seconds = since(start);
  const Child::Result result = child.finish(kNoTimeLimit);
  run.max_rss_kb = result.usage.max_rss_kib;
  run.cpu_seconds = result.usage.cpu_seconds;
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The lines of `text`, each view including its newline.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(begin, end - begin));
    begin = end;
  }
  return lines;
}

struct Series {
  std::vector<double> rate;
  std::vector<double> ratio;
  // The echo's CPU time over the program's in the same round: the rate
  // ratio the program would reach where its own work is the limit.
  std::vector<double> cpu_ratio;
  std::vector<double> cpu_per_line_us;
  long max_rss_kb = 0;
  bool complete = true;
};

// Runs every program `rounds` times in rotating order; `measure` makes one run.
template <typename Measure>
std::vector<Series> alternate(const Options& o, std::size_t lines, Measure measure) {
  const std::size_t n = o.programs.size();
  std::vector<Series> series(n);
  for (std::size_t round = 0; round < o.rounds; ++round) {
    std::vector<double> rate(n);
    std::vector<double> cpu(n);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t p = (round + k) % n;
      const Run run = measure(o.programs[p]);
      rate[p] = static_cast<double>(lines) / run.seconds;
      cpu[p] = run.cpu_seconds;
      series[p].max_rss_kb = std::max(series[p].max_rss_kb, run.max_rss_kb);
      if (run.replies != lines) {
        std::fprintf(stderr, "%s answered %zu of %zu lines\n", o.programs[p].name.c_str(),
                     run.replies, lines);
        series[p].complete = false;
      }
    }
    for (std::size_t p = 0; p < n; ++p) {
      series[p].rate.push_back(rate[p]);
      series[p].ratio.push_back(rate[p] / rate[0]);
      series[p].cpu_ratio.push_back(cpu[p] > 0 ? cpu[0] / cpu[p] : 0);
      series[p].cpu_per_line_us.push_back(cpu[p] * 1e6 / static_cast<double>(lines));
    }
  }
  return series;
}

void print_table(const Options& o, const std::vector<Series>& series, bool with_rss) {
  std::printf("  %-16s %14s %14s %12s %9s %9s%s\n", "program", "median lines/s", "ratio to echo",
              "min..max", "CPU/line", "CPU ratio", with_rss ? "   peak RSS" : "");
  for (std::size_t p = 0; p < series.size(); ++p) {
    const Series& s = series[p];
    std::printf("  %-16s %14.0f %14.3f %5.2f..%4.2f %6.2f us %9.3f", o.programs[p].name.c_str(),
                median(s.rate), median(s.ratio), *std::min_element(s.ratio.begin(), s.ratio.end()),
                *std::max_element(s.ratio.begin(), s.ratio.end()), median(s.cpu_per_line_us),
                median(s.cpu_ratio));
    if (with_rss) {
      std::printf("   %6ld KiB", s.max_rss_kb);
    }
    std::printf("%s\n", s.complete ? "" : "   (INCOMPLETE)");
  }
}

std::string directory_of(const char* argv0) {
  char resolved[4096];
  const ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  std::string self =
      n > 0 ? std::string(resolved, static_cast<std::size_t>(n)) : std::string(argv0);
  const std::size_t slash = self.rfind('/');
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: helper_bench [--lines N] [--lockstep-lines N] [--rounds N] [--seed N]\n"
               "                    [--corpus FILE] [--bin DIR] [--program NAME=PATH]...\n"
               "                    [--channel-ids] [--pin]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  o.bin = directory_of(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--channel-ids") {
      o.channel_ids = true;
      continue;
    }
    if (arg == "--pin") {
      o.pin = true;
      continue;
    }
    if (i + 1 >= argc) {
      usage();
    }
    const char* value = argv[++i];
    if (arg == "--lines") {
      o.lines = std::strtoull(value, nullptr, 10);
    } else if (arg == "--lockstep-lines") {
      o.lockstep_lines = std::strtoull(value, nullptr, 10);
    } else if (arg == "--rounds") {
      o.rounds = std::max<std::size_t>(1, std::strtoull(value, nullptr, 10));
    } else if (arg == "--seed") {
      o.seed = std::strtoull(value, nullptr, 10);
    } else if (arg == "--corpus") {
      o.corpus_file = value;
    } else if (arg == "--bin") {
      o.bin = value;
    } else if (arg == "--program") {
      const std::string_view named = value;
      const std::size_t eq = named.find('=');
      if (eq == std::string_view::npos) {
        usage();
      }
      o.programs.push_back({std::string(named.substr(0, eq)), std::string(named.substr(eq + 1))});
    } else {
      usage();
    }
  }
  // The echo always comes first: every ratio is to it.
  std::vector<Program> programs = {{"echo", o.bin + "/echo_helper"}};
  if (o.programs.empty()) {
    programs.push_back({"vandrel", o.bin + "/vandrel"});
    programs.push_back({"brenvik", o.bin + "/brenvik"});
  }
  programs.insert(programs.end(), o.programs.begin(), o.programs.end());
  o.programs = programs;
  return o;
}

// The first `lines` lines of the corpus text (all of it when shorter).
std::string_view first_lines(std::string_view text, std::size_t lines) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < lines && end < text.size(); ++i) {
    const std::size_t nl = text.find('\n', end);
    end = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  return text.substr(0, end);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const Options o = parse(argc, argv);
  int runner_cpu = -1;
  int program_cpu = -1;
  if (o.pin) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(static_cast<std::size_t>(cpu), &allowed)) {
        if (runner_cpu < 0) {
          runner_cpu = cpu;
        } else if (program_cpu < 0) {
          program_cpu = cpu;
        }
      }
    }
    if (program_cpu < 0) {
      std::printf("--pin: fewer than two processors to use; running unpinned\n");
      runner_cpu = -1;
    }
  }
  Launcher started(program_cpu);
  launcher = &started;
  if (runner_cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<std::size_t>(runner_cpu), &set);
    sched_setaffinity(0, sizeof set, &set);
    std::printf("pinned: runner on processor %d, programs on processor %d\n", runner_cpu,
                program_cpu);
  }
  std::string text;
  if (!o.corpus_file.empty()) {
    std::ifstream file(o.corpus_file, std::ios::binary);
    std::ostringstream all;
    all << file.rdbuf();
    text = std::string(first_lines(all.str(), o.lines));
  } else {
    text = corpus_text(generate_corpus(o.seed, o.lines));
  }
  if (o.channel_ids) {
    std::string numbered;
    std::size_t id = 0;
    for (std::string_view line : split_lines(text)) {
      numbered.append(std::to_string(id++)).append(" ").append(line);
    }
    text = std::move(numbered);
  }
  const std::vector<std::string_view> all_lines = split_lines(text);
  const std::size_t lines = all_lines.size();
  std::printf("corpus: %zu lines, %.1f MB, mean line %.0f bytes (%s)\n", lines,
              static_cast<double>(text.size()) / 1e6,
              static_cast<double>(text.size()) / static_cast<double>(lines),
              o.corpus_file.empty() ? ("generated, seed " + std::to_string(o.seed)).c_str()
                                    : o.corpus_file.c_str());

  bool complete = true;
  std::printf("\nstreamed: whole corpus piped as fast as it is read; %zu rounds, medians\n",
              o.rounds);
  const std::vector<Series> streamed =
      alternate(o, lines, [&](const Program& p) { return run_streamed(p, text); });
  print_table(o, streamed, true);

  const std::size_t tenth = std::max<std::size_t>(1, lines / 10);
  const std::string_view small = first_lines(text, tenth);
  std::printf("\npeak RSS, streamed, %zu lines vs %zu lines:\n", tenth, lines);
  for (std::size_t p = 0; p < o.programs.size(); ++p) {
    const Run run = run_streamed(o.programs[p], small);
    std::printf("  %-16s %6ld KiB vs %6ld KiB\n", o.programs[p].name.c_str(), run.max_rss_kb,
                streamed[p].max_rss_kb);
  }

  const std::vector<std::string_view> lockstep_lines(
      all_lines.begin(),
      all_lines.begin() + static_cast<std::ptrdiff_t>(std::min(o.lockstep_lines, lines)));
  std::printf("\nlock-step: one request in flight; %zu lines, %zu rounds, medians\n",
              lockstep_lines.size(), o.rounds);
  const std::vector<Series> lockstep = alternate(
      o, lockstep_lines.size(), [&](const Program& p) { return run_lockstep(p, lockstep_lines); });
  print_table(o, lockstep, false);

  for (const std::vector<Series>* table : {&streamed, &lockstep}) {
    for (const Series& s : *table) {
      complete = complete && s.complete;
    }
  }
  return complete ? 0 : 1;
}
