// Test support: runs a built program as the proxy runs it, as a child
// process with pipes on its standard input, output and error.
#ifndef TESTING_SUBPROCESS_H_
#define TESTING_SUBPROCESS_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A running child process.
class Child {
 public:
  // Starts `path` with `args` (argv[1]...). Standard input is a pipe that
  // stays open until close_input().
  Child(const std::string& path, const std::vector<std::string>& args);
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
  };
  // With `close_stdin` false the input stays open (for a program that must
  // exit without reading it).
  Result finish(int timeout_ms = 10000, bool close_stdin = true);

  // Hands `bytes` (which must outlive finish()) to be written while finish()
  // reads the output; the input is closed once they are all written.
  void queue_input(std::string_view bytes);

 private:
  void pump(int timeout_ms);  // moves available output into the buffers

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
  std::string_view pending_input_;
  bool close_after_input_ = false;
};

// Runs `path` with `args`, feeds it `input`, closes its input and waits.
Child::Result run_program(const std::string& path, const std::vector<std::string>& args,
                          std::string_view input, int timeout_ms = 20000);

#endif  // TESTING_SUBPROCESS_H_
