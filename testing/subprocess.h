// Runs a built program as the proxy runs it, as a child process with pipes
// on its standard input, output and error: for the tests and the benchmarks.
#ifndef TESTING_SUBPROCESS_H_
#define TESTING_SUBPROCESS_H_

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the kernel accounted to a child that has exited (wait4).
struct Usage {
  long max_rss_kib = 0;    // its peak resident size
  double cpu_seconds = 0;  // user and system time
};

// Starts programs from a small process of its own. The kernel's peak
// resident size of a process includes the memory image it had before exec,
// so a program forked from a runner that holds a large corpus would seem as
// large as the runner. A launcher is started before such memory exists; it
// receives the pipe ends over a socket, forks and execs each program, and
// reports its usage once it has exited. With `cpu` >= 0 the programs run on
// that processor only.
class Launcher {
 public:
  explicit Launcher(int cpu = -1);
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // Starts `argv` with the given standard input, output and error; returns
  // its process ID.
  pid_t spawn(const std::vector<std::string>& argv, int in, int out, int err);
  // Waits for the program last spawned to exit; its wait status goes to
  // `status`.
  Usage reap(int* status);

 private:
  int socket_ = -1;
  pid_t pid_ = -1;
};

// A running child process.
class Child {
 public:
  // Starts `path` with `args` (argv[1]...), forked from this process or,
  // given a launcher, from it. Standard input is a pipe that stays open
  // until close_input(); with `terminal_input`, a terminal (a pseudo-
  // terminal whose other end send() writes to), as when a person starts it.
  Child(const std::string& path, const std::vector<std::string>& args, Launcher* launcher = nullptr,
        bool terminal_input = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Writes `bytes` to the child's standard input; false when it is gone.
  bool send(std::string_view bytes);
  void close_input();

  // Reads the next reply line (without its newline) from standard output,
  // waiting at most `timeout_ms`; nothing on time-out or end of output.
  std::optional<std::string> read_line(int timeout_ms = 10000);

  // Closes standard input, waits for the child to exit (killing it after
  // `timeout_ms`) and collects everything it wrote that was not yet read.
  struct Result {
    std::string out;
    std::string err;
    int exit_status = -1;  // the exit status, or -1 when it did not exit
    bool timed_out = false;
    Usage usage;
  };
  // With `close_stdin` false the input stays open (for a program that must
  // exit without reading it).
  Result finish(int timeout_ms = 10000, bool close_stdin = true);

  // Hands `bytes` (which must outlive finish()) to be written while finish()
  // reads the output; the input is closed once they are all written.
  void queue_input(std::string_view bytes);

  // Writes all of `input` while handing each piece of output, as it comes,
  // to `on_output` (nothing is kept); closes the input once it is written
  // and returns when the child closes its output. For inputs of any size.
  // (Standard error is left in its pipe until finish().)
  void stream(std::string_view input, const std::function<void(std::string_view)>& on_output);

  // Waits for output (at most `timeout_ms`) and returns what one read gave
  // (empty at end of output or on time-out); the view lasts until the next
  // call. For lock-step exchanges.
  std::string_view read_some(int timeout_ms = 10000);

 private:
  void pump(int timeout_ms);  // moves available output into the buffers

  Launcher* launcher_ = nullptr;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
  std::string_view pending_input_;
  bool close_after_input_ = false;
  std::string chunk_;
};

// Runs `path` with `args`, feeds it `input`, closes its input and waits.
Child::Result run_program(const std::string& path, const std::vector<std::string>& args,
                          std::string_view input, int timeout_ms = 20000);

#endif  // TESTING_SUBPROCESS_H_
