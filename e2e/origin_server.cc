// e2e_origin: the origin server of the end-to-end test. It stands in for
// every web site the proxy is asked for (the proxy reaches it as its
// "originserver" peer, whatever the request's host), answers each request
// with a small cacheable text, and logs one line per request so that the
// test can count what reached the origin.
//
//   e2e_origin --free-port            prints a free TCP port of 127.0.0.1
//   e2e_origin PORT_FILE LOG_FILE     serves on 127.0.0.1, on a free port
//                                     that it writes to PORT_FILE
//
// Log line: "METHOD TARGET host=HOST". Runs until it is killed. One request
// per connection (every reply says "Connection: close").
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "e2e/loopback_listen.h"
#include "e2e/port_file.h"

namespace {

std::mutex log_mutex;
FILE* request_log = nullptr;

// A TCP socket bound to 127.0.0.1 on a port the kernel chose.
int bind_loopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void serve(int fd) {
  // A stuck client must not hold a thread for ever.
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string request;
  char chunk[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 64 * 1024) {
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      close(fd);
      return;
    }
    request.append(chunk, static_cast<std::size_t>(n));
  }
  const std::string_view head(request);
  const std::string_view first_line = head.substr(0, head.find("\r\n"));
  const std::size_t method_end = first_line.find(' ');
  const std::string_view method = first_line.substr(0, method_end);
  std::string_view target = first_line.substr(method_end == std::string_view::npos ? first_line.size() : method_end + 1);
  target = target.substr(0, target.rfind(' '));
  std::string_view host;
  for (std::string_view name : {"\r\nHost: ", "\r\nhost: "}) {
    const std::size_t at = head.find(name);
    if (at != std::string_view::npos) {
      host = head.substr(at + name.size());
      host = host.substr(0, host.find("\r\n"));
      break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(log_mutex);
    std::fprintf(request_log, "%.*s %.*s host=%.*s\n", static_cast<int>(method.size()), method.data(),
                 static_cast<int>(target.size()), target.data(), static_cast<int>(host.size()),
                 host.data());
    std::fflush(request_log);
  }
  std::string body = "origin: ";
  body.append(method).append(" ").append(target).append("\n");
  const std::time_t now = std::time(nullptr);
  std::string reply = method == "GET" || method == "HEAD" ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 403 Forbidden\r\n";
  reply += "Content-Type: text/plain\r\n";
  reply += "Cache-Control: public, max-age=3600\r\n";
  reply += "Date: " + http_date(now) + "\r\n";
  reply += "Last-Modified: " + http_date(now - 3600) + "\r\n";
  reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  reply += "Connection: close\r\n\r\n";
  if (method != "HEAD") {
    reply += body;
  }
  send_all(fd, reply);
  shutdown(fd, SHUT_WR);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  if (argc == 2 && std::string_view(argv[1]) == "--free-port") {
    const int fd = bind_loopback(&port);
    if (fd < 0) {
      return 1;
    }
    close(fd);
    std::printf("%d\n", port);
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: e2e_origin --free-port | e2e_origin PORT_FILE LOG_FILE\n");
    return 2;
  }
  request_log = std::fopen(argv[2], "a");
  const int listener = bind_loopback(&port);
  if (request_log == nullptr || listener < 0 || listen(listener, 64) != 0) {
    std::perror("e2e_origin");
    return 1;
  }
  if (!write_port_file(argv[1], port)) {
    std::perror("e2e_origin");
    return 1;
  }
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      std::thread(serve, fd).detach();
    }
  }
}
