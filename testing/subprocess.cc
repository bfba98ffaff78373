#include "testing/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace {

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Child::Child(const std::string& path, const std::vector<std::string>& args) {
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    std::abort();
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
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
  if (pid_ > 0) {
    finish(2000);
  }
}

bool Child::send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (in_ < 0) {
      return false;
    }
    const ssize_t n = write(in_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Child::close_input() {
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
}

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
  if (close_stdin && pending_input_.empty()) {
    close_input();
  }
  close_after_input_ = close_stdin;
  const long long deadline = now_ms() + timeout_ms;
  int status = 0;
  bool exited = false;
  for (;;) {
    pump(20);
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited = true;
      break;
    }
    if (now_ms() > deadline) {
      result.timed_out = true;
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
  }
  // Whatever the child wrote before it exited is still in the pipes.
  while (out_ >= 0 || err_ >= 0) {
    pollfd probe[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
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
  if (exited && WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  }
  return result;
}

void Child::queue_input(std::string_view bytes) {
  set_nonblocking(in_);
  pending_input_ = bytes;
}

Child::Result run_program(const std::string& path, const std::vector<std::string>& args,
                          std::string_view input, int timeout_ms) {
  Child child(path, args);
  // The input is written while the output is read, so a large exchange
  // cannot fill both pipes and stall.
  child.queue_input(input);
  return child.finish(timeout_ms);
}
