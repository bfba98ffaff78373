// soak_run: runs a helper program as the proxy does, streams generated
// request lines into its standard input while reading its replies, and
// reports its memory.
//
//   soak_run lines PROGRAM COUNT [CHECKPOINT...]
//       COUNT generated lines (request_generator.h, seed 1). At each
//       CHECKPOINT (a number of replies read) prints the child's peak and
//       current resident size (VmHWM, VmRSS from /proc/PID/status).
//   soak_run long PROGRAM MIB PREFIX [SUFFIX]
//       One line of MIB MiB: PREFIX, then "a" bytes, then SUFFIX; prints
//       the reply's length and the child's peak resident size, then its
//       current resident size after one short request more.
//
// Either way it then closes the input, waits for the child and prints its
// peak resident size from the kernel (getrusage ru_maxrss). It fails (exit
// status 1) unless the child wrote exactly one reply line per request line,
// nothing on standard error, and exited with status 0.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/request_generator.h"

namespace {

struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
  int err = -1;  // its standard error
};

Child start(const char* program) {
  int in[2];
  int out[2];
  int err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      close(fd);
    }
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  child.in = in[1];
  child.out = out[0];
  child.err = err[0];
  fcntl(child.in, F_SETFL, O_NONBLOCK);
  return child;
}

// "VmHWM" or "VmRSS" of `pid` in KiB, -1 when unreadable.
long status_kib(pid_t pid, const char* field) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    return -1;
  }
  char line[256];
  long value = -1;
  const std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      value = std::strtol(line + length + 1, nullptr, 10);
    }
  }
  std::fclose(f);
  return value;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// Feeds input and drains output until `want_replies` newlines were read (or
// the child ends its output). `more` refills `pending` when it runs dry and
// returns false once there is no more input.
template <typename More, typename OnReply>
std::uint64_t pump(Child& child, std::uint64_t want_replies, std::string& pending, More more,
                   OnReply& on_reply, std::string& errors) {
  std::uint64_t replies = 0;
  std::size_t sent = 0;
  bool input_open = true;
  std::vector<char> buffer(1 << 16);
  while (replies < want_replies) {
    if (input_open && sent == pending.size()) {
      pending.clear();
      sent = 0;
      if (!more(&pending)) {
        // The input stays open until finish(): the child must still be
        // running when its memory is read after the last reply.
        input_open = false;
      }
    }
    pollfd fds[3] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0},
                     {input_open ? child.in : -1, POLLOUT, 0}};
    if (poll(fds, 3, 60000) <= 0) {
      std::fprintf(stderr, "no progress for 60 s\n");
      return replies;
    }
    if (fds[0].revents != 0) {
      const ssize_t n = read(child.out, buffer.data(), buffer.size());
      if (n <= 0) {
        return replies;  // the child closed its output
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[static_cast<std::size_t>(i)] == '\n') {
          ++replies;
          on_reply(replies);
        }
      }
      on_reply.bytes(static_cast<std::size_t>(n));
    }
    if (fds[1].revents != 0) {
      const ssize_t n = read(child.err, buffer.data(), buffer.size());
      if (n > 0) {
        errors.append(buffer.data(), static_cast<std::size_t>(n));
      } else {
        close(child.err);
        child.err = -1;
      }
    }
    if (input_open && (fds[2].revents & (POLLOUT | POLLERR)) != 0) {
      const ssize_t n = write(child.in, pending.data() + sent, pending.size() - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN) {
        std::fprintf(stderr, "writing to the program failed: %s\n", std::strerror(errno));
        return replies;
      }
    }
  }
  return replies;
}

// Closes the input, waits for the child; prints ru_maxrss; returns true
// when it exited with status 0 having written nothing more.
bool finish(Child& child, std::string& errors) {
  if (child.in >= 0) {
    close(child.in);
  }
  char rest[4096];
  bool extra_output = false;
  ssize_t n;
  while ((n = read(child.out, rest, sizeof rest)) > 0) {
    extra_output = true;
  }
  while (child.err >= 0 && (n = read(child.err, rest, sizeof rest)) > 0) {
    errors.append(rest, static_cast<std::size_t>(n));
  }
  int status = 0;
  rusage usage{};
  wait4(child.pid, &status, 0, &usage);
  std::printf("exit: peak RSS (getrusage ru_maxrss) %ld KiB = %.1f MiB\n", usage.ru_maxrss,
              mib(usage.ru_maxrss));
  bool ok = true;
  if (extra_output) {
    std::printf("FAIL: output beyond one reply per request line\n");
    ok = false;
  }
  if (!errors.empty()) {
    std::printf("FAIL: %zu bytes on standard error\n", errors.size());
    ok = false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("FAIL: exit status %d\n", status);
    ok = false;
  }
  return ok;
}

struct CheckpointPrinter {
  pid_t pid;
  std::vector<std::uint64_t> checkpoints;
  std::chrono::steady_clock::time_point start;
  std::size_t next = 0;
  std::uint64_t reply_bytes = 0;
  void operator()(std::uint64_t replies) {
    if (next < checkpoints.size() && replies == checkpoints[next]) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("%12llu lines: VmHWM %ld KiB, VmRSS %ld KiB (%.1f s)\n",
                  static_cast<unsigned long long>(replies), status_kib(pid, "VmHWM"),
                  status_kib(pid, "VmRSS"), seconds);
      std::fflush(stdout);
      ++next;
    }
  }
  void bytes(std::size_t n) { reply_bytes += n; }
};

int run_lines(const char* program, std::uint64_t count, std::vector<std::uint64_t> checkpoints) {
  signal(SIGPIPE, SIG_IGN);
  Child child = start(program);
  RequestGenerator generator(1);
  std::uint64_t generated = 0;
  std::string line;
  std::string pending;
  std::string errors;
  CheckpointPrinter printer{child.pid, std::move(checkpoints), std::chrono::steady_clock::now()};
  const std::uint64_t replies = pump(
      child, count, pending,
      [&](std::string* block) {
        while (generated < count && block->size() < (1 << 16)) {
          generator.next(&line);
          block->append(line).append("\n");
          ++generated;
        }
        return !block->empty();
      },
      printer, errors);
  std::printf("%s: %llu request lines, %llu reply lines, %.1f MiB of replies\n", program,
              static_cast<unsigned long long>(count), static_cast<unsigned long long>(replies),
              static_cast<double>(printer.reply_bytes) / (1024.0 * 1024.0));
  const bool ok = finish(child, errors) && replies == count;
  std::printf("%s\n", ok ? "OK" : "FAIL");
  return ok ? 0 : 1;
}

int run_long(const char* program, std::uint64_t size_mib, const std::string& prefix,
             const std::string& suffix) {
  signal(SIGPIPE, SIG_IGN);
  Child child = start(program);
  const std::uint64_t total = size_mib * 1024 * 1024;
  const std::uint64_t filler = total - prefix.size() - suffix.size();
  std::uint64_t filled = 0;
  int stage = 0;
  std::string pending;
  std::string errors;
  struct {
    std::uint64_t reply_bytes = 0;
    void operator()(std::uint64_t) {}
    void bytes(std::size_t n) { reply_bytes += n; }
  } counter;
  const std::uint64_t replies = pump(
      child, 1, pending,
      [&](std::string* block) {
        if (stage == 0) {
          *block = prefix;
          stage = 1;
          return true;
        }
        if (stage == 1) {
          const std::uint64_t n = std::min<std::uint64_t>(filler - filled, 1 << 20);
          block->assign(n, 'a');
          filled += n;
          if (filled == filler) {
            stage = 2;
          }
          return true;
        }
        if (stage == 2) {
          *block = suffix + "\n";
          stage = 3;
          return true;
        }
        return false;
      },
      counter, errors);
  const long hwm = status_kib(child.pid, "VmHWM");
  std::printf("%s: one line of %llu bytes (%llu MiB), %llu reply line of %llu bytes\n", program,
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(size_mib),
              static_cast<unsigned long long>(replies),
              static_cast<unsigned long long>(counter.reply_bytes));
  std::printf("after the reply: VmHWM %.1f MiB = %.2f x the line\n", mib(hwm),
              static_cast<double>(hwm) * 1024.0 / static_cast<double>(total));

  // One short request more: the memory of the long line is given back.
  std::string next;
  bool sent_next = false;
  struct {
    void operator()(std::uint64_t) {}
    void bytes(std::size_t) {}
  } ignore;
  const std::uint64_t next_replies = pump(
      child, 1, next,
      [&](std::string* block) {
        if (sent_next) {
          return false;
        }
        *block = "http://www.example.org/next\n";
        sent_next = true;
        return true;
      },
      ignore, errors);
  std::printf("after one short request more: VmRSS %.1f MiB\n", mib(status_kib(child.pid, "VmRSS")));
  // Answered whole: every filler byte of the line is back in the reply.
  const bool ok = finish(child, errors) && replies == 1 && next_replies == 1 &&
                  counter.reply_bytes > filler;
  std::printf("%s\n", ok ? "OK" : "FAIL");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "lines" && argc >= 4) {
    std::vector<std::uint64_t> checkpoints;
    for (int i = 4; i < argc; ++i) {
      checkpoints.push_back(std::strtoull(argv[i], nullptr, 10));
    }
    return run_lines(argv[2], std::strtoull(argv[3], nullptr, 10), std::move(checkpoints));
  }
  if (mode == "long" && argc >= 5) {
    return run_long(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4], argc > 5 ? argv[5] : "");
  }
  std::fprintf(stderr,
               "usage: soak_run lines PROGRAM COUNT [CHECKPOINT...]\n"
               "       soak_run long PROGRAM MIB PREFIX [SUFFIX]\n");
  return 2;
}
