// proxy_load: the load of the proxy benchmark (bench/proxy_bench.sh). It
// keeps CONNECTIONS keep-alive connections to a proxy on 127.0.0.1 busy,
// each asking for the URLs of a file in turn (each connection from another
// place in the file), for SECONDS, and prints what it got:
//
//   proxy_load PORT URL_FILE CONNECTIONS SECONDS
//   -> "requests 123456 ok 123456 other 0 seconds 10.00 rate 12345.6"
//
//   proxy_load --once PORT URL_FILE      every URL once, on one connection
//                                        (fills the cache); the same line
//
// A reply must carry Content-Length (Squid's memory hits do); a connection
// that closes, or a reply without it, is opened again and counted as
// "other". One thread, epoll: the load takes little of the processors it
// shares with the proxy. Loopback only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Connection {
  int fd = -1;
  std::size_t next_url = 0;
  std::string out;       // the request being sent
  std::size_t sent = 0;  // bytes of `out` written
  std::string in;        // the reply read so far
};

struct Counts {
  long requests = 0;
  long ok = 0;
  long other = 0;
};

int open_connection(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string request_for(const std::string& url) {
  // http://HOST/... : the Host header is the URL's host.
  const std::size_t host_start = url.find("://") + 3;
  const std::size_t host_end = url.find('/', host_start);
  return "GET " + url + " HTTP/1.1\r\nHost: " + url.substr(host_start, host_end - host_start) +
         "\r\nUser-Agent: proxy_load\r\n\r\n";
}

// The length of the complete reply at the start of `in`: 0 while it is
// incomplete, npos when it has no Content-Length.
std::size_t reply_length(const std::string& in, bool* ok) {
  const std::size_t head_end = in.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    return 0;
  }
  *ok = in.compare(0, 13, "HTTP/1.1 200 ") == 0 || in.compare(0, 13, "HTTP/1.0 200 ") == 0;
  std::size_t at = 0;
  while ((at = in.find("\r\n", at)) < head_end) {
    at += 2;
    static constexpr std::string_view kName = "content-length:";
    bool match = in.size() - at >= kName.size();
    for (std::size_t i = 0; match && i < kName.size(); ++i) {
      match = (in[at + i] | 0x20) == kName[i];
    }
    if (match) {
      const std::size_t length = std::strtoul(in.c_str() + at + kName.size(), nullptr, 10);
      const std::size_t total = head_end + 4 + length;
      return in.size() >= total ? total : 0;
    }
  }
  return std::string::npos;
}

class Load {
 public:
  Load(int port, std::vector<std::string> urls) : port_(port), urls_(std::move(urls)) {}

  Counts run(std::size_t connections, double seconds, bool once) {
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    std::vector<Connection> conns(connections);
    for (std::size_t i = 0; i < connections; ++i) {
      conns[i].next_url = i * urls_.size() / connections;
      start(epoll, &conns[i], i);
    }
    Counts counts;
    const auto begin = std::chrono::steady_clock::now();
    const auto end = begin + std::chrono::duration<double>(seconds);
    std::vector<epoll_event> events(connections);
    std::vector<char> buffer(65536);
    std::size_t done_once = 0;
    while (std::chrono::steady_clock::now() < end && (!once || done_once < urls_.size())) {
      const int n = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 100);
      for (int e = 0; e < n; ++e) {
        const std::size_t i = events[static_cast<std::size_t>(e)].data.u64;
        Connection& c = conns[i];
        if (c.sent < c.out.size()) {
          const ssize_t w = write(c.fd, c.out.data() + c.sent, c.out.size() - c.sent);
          if (w > 0) {
            c.sent += static_cast<std::size_t>(w);
            watch(epoll, c, i, c.sent < c.out.size());
          } else if (errno != EAGAIN) {
            restart(epoll, &c, i, &counts);
          }
          continue;
        }
        const ssize_t r = read(c.fd, buffer.data(), buffer.size());
        if (r <= 0) {
          if (r == 0 || errno != EAGAIN) {
            restart(epoll, &c, i, &counts);
          }
          continue;
        }
        c.in.append(buffer.data(), static_cast<std::size_t>(r));
        bool ok = false;
        const std::size_t length = reply_length(c.in, &ok);
        if (length == std::string::npos) {
          restart(epoll, &c, i, &counts);
        } else if (length > 0) {
          ++counts.requests;
          ++(ok ? counts.ok : counts.other);
          ++done_once;
          c.in.erase(0, length);
          send_next(epoll, &c, i);
        }
      }
    }
    seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    for (Connection& c : conns) {
      close(c.fd);
    }
    close(epoll);
    return counts;
  }

  double seconds() const { return seconds_; }

 private:
  // Level-triggered: readable always, writable while a request is part sent.
  static void watch(int epoll, const Connection& c, std::size_t index, bool writing) {
    epoll_event event{};
    event.events = EPOLLIN | (writing ? EPOLLOUT : 0u);
    event.data.u64 = index;
    epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &event);
  }

  void send_next(int epoll, Connection* c, std::size_t index) {
    c->out = request_for(urls_[c->next_url]);
    c->next_url = (c->next_url + 1) % urls_.size();
    c->sent = 0;
    const ssize_t w = write(c->fd, c->out.data(), c->out.size());
    if (w > 0) {
      c->sent = static_cast<std::size_t>(w);
    }
    if (c->sent < c->out.size()) {
      watch(epoll, *c, index, true);
    }
  }

  void start(int epoll, Connection* c, std::size_t index) {
    c->fd = open_connection(port_);
    if (c->fd < 0) {
      std::perror("proxy_load: connect");
      std::exit(1);
    }
    c->in.clear();
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT;
    event.data.u64 = index;
    epoll_ctl(epoll, EPOLL_CTL_ADD, c->fd, &event);
    c->out = request_for(urls_[c->next_url]);
    c->next_url = (c->next_url + 1) % urls_.size();
    c->sent = 0;
  }

  void restart(int epoll, Connection* c, std::size_t index, Counts* counts) {
    ++counts->other;
    epoll_ctl(epoll, EPOLL_CTL_DEL, c->fd, nullptr);
    close(c->fd);
    start(epoll, c, index);
  }

  int port_;
  std::vector<std::string> urls_;
  double seconds_ = 0;
};

int usage() {
  std::fprintf(stderr,
               "usage: proxy_load PORT URL_FILE CONNECTIONS SECONDS\n"
               "       proxy_load --once PORT URL_FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool once = argc == 4 && std::string_view(argv[1]) == "--once";
  if (argc != 5 && !once) {
    return usage();
  }
  char** args = argv + (once ? 2 : 1);
  const int port = std::atoi(args[0]);
  std::ifstream in(args[1]);
  std::vector<std::string> urls;
  for (std::string line; std::getline(in, line);) {
    if (line.find("://") != std::string::npos && line.find('/', line.find("://") + 3) != std::string::npos) {
      urls.push_back(line);
    }
  }
  const std::size_t connections = once ? 1 : std::strtoul(args[2], nullptr, 10);
  const double seconds = once ? 600 : std::atof(args[3]);
  if (port <= 0 || urls.empty() || connections == 0 || seconds <= 0) {
    return usage();
  }
  Load load(port, std::move(urls));
  const Counts counts = load.run(connections, seconds, once);
  std::printf("requests %ld ok %ld other %ld seconds %.2f rate %.1f\n", counts.requests, counts.ok,
              counts.other, load.seconds(), static_cast<double>(counts.requests) / load.seconds());
  return counts.ok > 0 ? 0 : 1;
}
