// report_bench: times vandrel-report as an administrator runs it, on a
// generated access log (make_corpus --access-log), whole process.
//
//   report_bench [--lines N] [--seed N] [--rounds N] [--gzip] [--log FILE]
//                [--program PATH] [--json | --merge]
//
// Writes the log to a scratch file (gzip-compressed with --gzip) unless
// --log names one, runs the program on it --rounds times with its output
// thrown away, and prints for each round and for the median: wall time,
// lines per second of wall time, CPU time (user + system, from wait4),
// lines per CPU second, and peak RSS. With --merge the program first writes
// the log's JSON report (not timed), and the rounds time the reading of that
// report back (--merge REPORT): the state of all the log's URLs and keys.
// It never passes or fails on time.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testing/corpus.h"
#include "testing/subprocess.h"

namespace {

struct Round {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds
  long max_rss_kb = 0;
  int status = -1;
};

std::string directory_of() {
  char resolved[4096];
  const ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  const std::string self =
      n > 0 ? std::string(resolved, static_cast<std::size_t>(n)) : std::string(".");
  const std::size_t slash = self.rfind('/');
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

// Runs `program` with `args` to its end, started by `launcher` (its peak
// size is then its own), its output into the file `out`.
Round run(Launcher* launcher, const std::string& program, const std::vector<std::string>& args,
          const char* out = "/dev/null") {
  Round round;
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int to = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || to < 0) {
    std::perror(out);
    for (int fd : {in, to}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
    return round;
  }
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto start = std::chrono::steady_clock::now();
  launcher->spawn(argv, in, to, STDERR_FILENO);
  int status = 0;
  const Usage usage = launcher->reap(&status);
  round.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(in);
  ::close(to);
  round.cpu = usage.cpu_seconds;
  round.max_rss_kb = usage.max_rss_kib;
  round.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return round;
}

void print(const char* label, const Round& r, double lines) {
  std::printf("%-8s %8.2f s %12.0f lines/s %8.2f s CPU %12.0f lines/CPU-s %9ld KiB\n", label,
              r.wall, lines / r.wall, r.cpu, lines / r.cpu, r.max_rss_kb);
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: report_bench [--lines N] [--seed N] [--rounds N] [--gzip] [--log FILE]\n"
               "                    [--program PATH] [--json | --merge]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  // Started first, while this process is small (see testing/subprocess.h).
  Launcher launcher;
  std::size_t lines = 1000000;
  std::uint64_t seed = kDefaultCorpusSeed;
  int rounds = 3;
  bool gzip = false;
  bool json = false;
  bool merge = false;
  std::string log;
  std::string program = directory_of() + "/vandrel-report";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
      }
      return argv[++i];
    };
    if (arg == "--lines") {
      lines = std::strtoull(value().c_str(), nullptr, 10);
    } else if (arg == "--seed") {
      seed = std::strtoull(value().c_str(), nullptr, 10);
    } else if (arg == "--rounds") {
      rounds = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--gzip") {
      gzip = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--merge") {
      merge = true;
    } else if (arg == "--log") {
      log = value();
    } else if (arg == "--program") {
      program = value();
    } else {
      usage();
    }
  }

  std::string scratch;
  if (log.empty()) {
    char name[] = "/tmp/report_bench.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
      std::perror("mkstemp");
      return 1;
    }
    scratch = log = name;
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    if (gzip) {
      gzFile out = gzdopen(fd, "wb");
      write_access_log(seed, lines, [&](std::string_view text) {
        ok = ok && gzwrite(out, text.data(), static_cast<unsigned>(text.size())) ==
                       static_cast<int>(text.size());
      });
      ok = gzclose(out) == Z_OK && ok;
    } else {
      write_access_log(seed, lines, [&](std::string_view text) {
        ok = ok && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      });
      ok = ::close(fd) == 0 && ok;
    }
    if (!ok) {
      std::fprintf(stderr, "report_bench: cannot write %s\n", name);
      unlink(name);
      return 1;
    }
    std::printf("log: %zu lines (seed %llu%s), written in %.1f s\n", lines,
                static_cast<unsigned long long>(seed), gzip ? ", gzip" : "",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  } else {
    std::printf("log: %s (%zu lines, as given)\n", log.c_str(), lines);
  }

  std::vector<std::string> args;
  std::string report;
  if (merge) {
    report = log + ".json";
    const Round made = run(&launcher, program, {"--json", log}, report.c_str());
    if (made.status != 0) {
      std::fprintf(stderr, "report_bench: %s --json exited with status %d\n", program.c_str(),
                   made.status);
      return 1;
    }
    struct stat st {};
    stat(report.c_str(), &st);
    std::printf("report: %lld bytes of JSON, made in %.1f s; the rounds merge it\n",
                static_cast<long long>(st.st_size), made.wall);
    args = {"--merge", report};
  } else {
    if (json) {
      args.emplace_back("--json");
    }
    args.push_back(log);
  }
  std::vector<Round> results;
  int failed = 0;
  for (int r = 0; r < rounds; ++r) {
    const Round round = run(&launcher, program, args);
    if (round.status != 0) {
      std::fprintf(stderr, "report_bench: %s exited with status %d\n", program.c_str(),
                   round.status);
      ++failed;
    }
    char label[32];
    std::snprintf(label, sizeof label, "round %d", r + 1);
    print(label, round, static_cast<double>(lines));
    results.push_back(round);
  }
  const auto median = [&](auto field) {
    std::vector<double> values;
    for (const Round& r : results) {
      values.push_back(static_cast<double>(field(r)));
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  Round middle;
  middle.wall = median([](const Round& r) { return r.wall; });
  middle.cpu = median([](const Round& r) { return r.cpu; });
  middle.max_rss_kb = static_cast<long>(median([](const Round& r) { return r.max_rss_kb; }));
  print("median", middle, static_cast<double>(lines));
  if (!scratch.empty()) {
    unlink(scratch.c_str());
  }
  if (!report.empty()) {
    unlink(report.c_str());
  }
  return failed == 0 ? 0 : 1;
}
