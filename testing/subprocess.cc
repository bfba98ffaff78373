/*
 * Starts a program with its standard streams on pipes (or a terminal for input), exchanges bytes
 * with it and collects its output, exit status and resource use. A Child forks the program itself
 * or asks a Launcher, a helper process that takes arguments and descriptors over a socket and
 * answers with a process ID or a usage record. The Child then drives its descriptors with poll:
 * pump() moves data between the pipes and the buffers that read_line(), read_some() and finish()
 * share. finish() reaps the process, drains what is left and resets the descriptors; the
 * destructor calls it if it has not run yet.
 */
#include "testing/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "helperkit/file_io.h"

namespace {

void set_nonblocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Steady clock, so a change of the system time cannot move a deadline computed from it.
long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// For example {1 s, 250000 us} becomes 1.25.
double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

Usage usage_of(const rusage& r) {
  return Usage{r.ru_maxrss, seconds(r.ru_utime) + seconds(r.ru_stime)};
}

// In a forked child: makes `in`, `out`, `err` its standard descriptors and
// execs `args`.
[[noreturn]] void exec_with(const std::vector<std::string>& args, int in, int out, int err) {
  // dup2 leaves close-on-exec off on the copies, so descriptors 0 to 2 survive the exec while the
  // close-on-exec pipe ends they came from do not.
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  std::vector<char*> argv;
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  // execv needs the null end mark, and takes argv[0] as a path without searching PATH.
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from the
  // parent by fork.
  _exit(127);
}

// The launcher's messages: the arguments, each ended by a NUL, with three
// descriptors, start a program; a lone NUL without any reaps it.
void send_message(int socket, const std::string& text, const int* fds) {
  iovec data{const_cast<char*>(text.data()), text.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  // Without descriptors no control data is attached, and that absence is what serve() recognises
  // as a request to reap.
  if (fds != nullptr) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counts: with a 16-byte header and
    // 8-byte alignment, 28 bytes against 32.
    header->cmsg_len = CMSG_LEN(3 * sizeof(int));
    std::memcpy(CMSG_DATA(header), fds, 3 * sizeof(int));
  }
  if (sendmsg(socket, &message, 0) < 0) {
    std::abort();
  }
}

// Sent as raw bytes between two processes of the same image, so it must stay trivially copyable:
// no strings or pointers.
struct Reaped {
  Usage usage;
  int status;
};

// The launcher's loop: each message either starts a program and is answered with its process ID,
// or reaps the last one and is answered with a Reaped. Only one process ID is kept, so a program
// must be reaped before the next is spawned.
[[noreturn]] void serve(int socket, int cpu) {
  if (cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<std::size_t>(cpu), &set);
    sched_setaffinity(0, sizeof set, &set);  // the programs inherit it
  }
  pid_t child = -1;
  std::vector<char> text(1 << 16);
  for (;;) {
    alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
    iovec data{text.data(), text.size()};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // The socket keeps message boundaries, so one call receives one whole request. The flag makes
    // the received descriptors close-on-exec, leaving the program just its three dup2 copies.
    const ssize_t n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    if (n <= 0) {
      _exit(0);  // the runner closed its end
    }
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr) {
      Reaped reaped{};
      rusage r{};
      // A signal can interrupt the wait before the child has exited, so it is repeated.
      while (wait4(child, &reaped.status, 0, &r) < 0 && errno == EINTR) {
      }
      reaped.usage = usage_of(r);
      child = -1;
      send(socket, &reaped, sizeof reaped, 0);
      continue;
    }
    int fds[3];
    std::memcpy(fds, CMSG_DATA(header), sizeof fds);
    std::vector<std::string> args;
    // Steps from NUL to NUL: the 5 bytes "a", NUL, "bc", NUL give p at 0 and 2, then stop at 5. An
    // empty argument is kept as an empty string.
    for (const char* p = text.data(); p < text.data() + n; p += std::strlen(p) + 1) {
      args.emplace_back(p);
    }
    child = fork();
    if (child == 0) {
      exec_with(args, fds[0], fds[1], fds[2]);
    }
    // The launcher must drop its copies: an output pipe reaches end of file only when every write
    // end is closed.
    for (int fd : fds) {
      close(fd);
    }
    send(socket, &child, sizeof child, 0);
  }
}

}  // namespace

Launcher::Launcher(int cpu) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    std::abort();
  }
  pid_ = fork();
  if (pid_ == 0) {
    // If the launcher kept this end open, it would never see the runner close the socket, and the
    // destructor would wait forever.
    close(pair[0]);
    serve(pair[1], cpu);
  }
  close(pair[1]);
  socket_ = pair[0];
}

Launcher::~Launcher() {
  // Closing comes before waiting, since end of file on the socket is what makes serve() exit.
  close(socket_);
  waitpid(pid_, nullptr, 0);
}

pid_t Launcher::spawn(const std::vector<std::string>& argv, int in, int out, int err) {
  std::string text;
  for (const std::string& a : argv) {
    text.append(a).push_back('\0');
  }
  const int fds[3] = {in, out, err};
  send_message(socket_, text, fds);
  pid_t pid = -1;
  if (recv(socket_, &pid, sizeof pid, 0) != static_cast<ssize_t>(sizeof pid)) {
    std::abort();
  }
  return pid;
}

// Blocks until the program exits, as serve() answers only after wait4 returns.
Usage Launcher::reap(int* status) {
  send_message(socket_, std::string(1, '\0'), nullptr);
  Reaped reaped{};
  if (recv(socket_, &reaped, sizeof reaped, 0) != static_cast<ssize_t>(sizeof reaped)) {
    std::abort();
  }
  *status = reaped.status;
  return reaped.usage;
}

Child::Child(const std::string& path, const std::vector<std::string>& args, Launcher* launcher,
             bool terminal_input)
    : launcher_(launcher) {
  // A write to a child that has gone then fails with EPIPE instead of killing the runner.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (terminal_input) {
    // in[0]: the terminal the child reads; in[1]: its other end.
    in[1] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (in[1] < 0 || grantpt(in[1]) != 0 || unlockpt(in[1]) != 0) {
      std::abort();
    }
    // O_NOCTTY keeps the terminal from becoming the runner's controlling terminal.
    in[0] = open(ptsname(in[1]), O_RDWR | O_NOCTTY | O_CLOEXEC);
  } else if (pipe2(in, O_CLOEXEC) != 0) {
    std::abort();
  }
  if (in[0] < 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    std::abort();
  }
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  if (launcher_ != nullptr) {
    pid_ = launcher_->spawn(argv, in[0], out[1], err[1]);
  } else {
    pid_ = fork();
    if (pid_ == 0) {
      exec_with(argv, in[0], out[1], err[1]);
    }
  }
  // The child's ends are closed here so that its exit shows as end of file on out_ and err_.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  set_nonblocking(out_);
  set_nonblocking(err_);
}

Child::~Child() {
  // finish() sets pid_ to -1, so a child already collected is not waited for again.
  if (pid_ > 0) {
    finish(2000);
  }
}

bool Child::send(std::string_view bytes) {
  return bytes.empty() || (in_ >= 0 && write_all(in_, bytes));
}

void Child::close_input() {
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
}

// Does one round of poll, with at most one write and one read per stream, so callers loop. A
// closed stream has descriptor -1, which poll ignores.
void Child::pump(int timeout_ms) {
  pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {-1, POLLOUT, 0}};
  if (!pending_input_.empty() && in_ >= 0) {
    fds[2].fd = in_;
  }
  if (poll(fds, 3, timeout_ms) <= 0) {
    return;
  }
  if (fds[2].revents != 0) {
    const ssize_t n = write(in_, pending_input_.data(), pending_input_.size());
    if (n > 0) {
      pending_input_.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      // The child no longer reads, so the rest of the input is dropped; being empty, it then
      // counts as written and the input can be closed.
      pending_input_ = {};
    }
    if (pending_input_.empty() && close_after_input_) {
      close_input();
    }
  }
  char chunk[65536];
  for (int i = 0; i < 2; ++i) {
    int& fd = i == 0 ? out_ : err_;
    std::string& buffer = i == 0 ? out_buffer_ : err_buffer_;
    // Hang-up and error events count too: the read that follows returns the last bytes or the end
    // of file that closes the descriptor.
    if (fd < 0 || fds[i].revents == 0) {
      continue;
    }
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      close(fd);
      fd = -1;
    }
  }
}

std::optional<std::string> Child::read_line(int timeout_ms) {
  const long long deadline = now_ms() + timeout_ms;
  for (;;) {
    // The buffer is searched before the deadline and end of output are checked, so lines already
    // received are still returned. A last line without a newline stays buffered for finish().
    const std::size_t newline = out_buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = out_buffer_.substr(0, newline);
      out_buffer_.erase(0, newline + 1);
      return line;
    }
    const long long left = deadline - now_ms();
    if (left <= 0 || out_ < 0) {
      return std::nullopt;
    }
    if (out_ < 0 && err_ < 0) {
      return std::nullopt;
    }
    pump(static_cast<int>(left));
  }
}

Child::Result Child::finish(int timeout_ms, bool close_stdin) {
  Result result;
  // Queued input must not be cut off: pump() closes the descriptor once the queue is empty, guided
  // by close_after_input_.
  if (close_stdin && pending_input_.empty()) {
    close_input();
  }
  close_after_input_ = close_stdin;
  const long long deadline = now_ms() + timeout_ms;
  int status = 0;
  bool exited = false;
  rusage r{};
  if (launcher_ != nullptr) {
    // The launcher waits without a time limit: the child's output ends first.
    while ((out_ >= 0 || err_ >= 0) && now_ms() <= deadline) {
      pump(20);
    }
    if (out_ >= 0 || err_ >= 0) {
      result.timed_out = true;
      // The process ID cannot have been reused, because the launcher reaps the program only when
      // asked to below.
      kill(pid_, SIGKILL);
    }
    result.usage = launcher_->reap(&status);
    exited = !result.timed_out;
  } else {
    for (;;) {
      // Reading while waiting matters: a child blocked on a full output pipe would never exit.
      pump(20);
      if (wait4(pid_, &status, WNOHANG, &r) == pid_) {
        exited = true;
        break;
      }
      if (now_ms() > deadline) {
        result.timed_out = true;
        kill(pid_, SIGKILL);
        wait4(pid_, &status, 0, &r);
        break;
      }
    }
    result.usage = usage_of(r);
  }
  // Whatever the child wrote before it exited is still in the pipes.
  while (out_ >= 0 || err_ >= 0) {
    pollfd probe[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    // Stops as soon as nothing is ready, so a descendant of the child that still holds a pipe open
    // cannot keep this loop waiting.
    if (poll(probe, 2, 0) <= 0) {
      break;
    }
    pump(0);
  }
  close_input();
  for (int* fd : {&out_, &err_}) {
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  }
  pid_ = -1;
  result.out = std::move(out_buffer_);
  result.err = std::move(err_buffer_);
  // A child ended by a signal, or killed at the time-out, keeps exit_status at -1.
  if (exited && WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  }
  return result;
}

void Child::queue_input(std::string_view bytes) {
  // A full pipe must give EAGAIN: a blocking write would stop pump() from reading the output the
  // child needs drained.
  set_nonblocking(in_);
  pending_input_ = bytes;
}

void Child::stream(std::string_view input, const std::function<void(std::string_view)>& on_output) {
  set_nonblocking(in_);
  chunk_.resize(256 * 1024);
  while (out_ >= 0) {
    // Checked at the top of each round, so empty input closes the pipe before the first poll.
    if (input.empty()) {
      close_input();
    }
    pollfd fds[2] = {{out_, POLLIN, 0}, {in_, POLLOUT, 0}};
    if (poll(fds, in_ >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (in_ >= 0 && fds[1].revents != 0) {
      // Writes at most 64 KiB a round, so output is read in between: 150000 bytes take at least
      // three writes (65536, 65536 and 18928).
      const ssize_t n = write(in_, input.data(), std::min<std::size_t>(input.size(), 64 * 1024));
      if (n > 0) {
        input.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        input = {};  // the child closed its input
      }
    }
    if (fds[0].revents != 0) {
      const ssize_t n = read(out_, chunk_.data(), chunk_.size());
      if (n > 0) {
        on_output(std::string_view(chunk_.data(), static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(out_);
        out_ = -1;
      }
    }
  }
  close_input();
}

std::string_view Child::read_some(int timeout_ms) {
  // Bytes that pump() buffered earlier go first, to keep the output in order. They move to chunk_,
  // which backs the returned view.
  if (!out_buffer_.empty()) {
    chunk_ = std::move(out_buffer_);
    out_buffer_.clear();
    return chunk_;
  }
  chunk_.resize(64 * 1024);
  pollfd fd{out_, POLLIN, 0};
  while (out_ >= 0 && poll(&fd, 1, timeout_ms) > 0) {
    const ssize_t n = read(out_, chunk_.data(), chunk_.size());
    if (n > 0) {
      return std::string_view(chunk_.data(), static_cast<std::size_t>(n));
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      close(out_);
      out_ = -1;
    }
  }
  return {};
}

Child::Result run_program(const std::string& path, const std::vector<std::string>& args,
                          std::string_view input, int timeout_ms) {
  Child child(path, args);
  // The input is written while the output is read, so a large exchange
  // cannot fill both pipes and stall.
  child.queue_input(input);
  return child.finish(timeout_ms);
}
