// Listening sockets of the end-to-end test's https servers: one per
// loopback address (127.0.0.0/8), all on one port, so that the proxy's
// hosts file can give each host name an address of its own.
#ifndef E2E_LOOPBACK_LISTEN_H_
#define E2E_LOOPBACK_LISTEN_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

// A listening TCP socket on `address` (127.0.0.0/8) and `*port` (0: any;
// then set to the port taken). -1 on failure, errno set.
inline int listen_on(const std::string& address, int* port) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<std::uint16_t>(*port));
  if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 ||
      (ntohl(where.sin_addr.s_addr) >> 24) != 127) {
    errno = EINVAL;
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t length = sizeof where;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      listen(fd, 128) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
    const int saved = errno;
    if (fd >= 0) {
      close(fd);
    }
    errno = saved;
    return -1;
  }
  *port = ntohs(where.sin_port);
  return fd;
}

// One listening socket per address, in order, all on one port: `*port`
// when it is not 0, else the first address's free port, taken on the others
// too (again from the start, up to 20 times, while one of them has it
// taken). Empty on failure, with a message on standard error naming
// `program`; `*in_use` tells whether the port was taken.
inline std::vector<int> listen_on_all(const std::vector<std::string>& addresses, int* port,
                                      const char* program, bool* in_use) {
  const int fixed = *port;
  std::vector<int> listeners;
  *in_use = false;
  for (int attempt = 0; attempt < (fixed == 0 ? 20 : 1) && listeners.size() < addresses.size();
       ++attempt) {
    for (int fd : listeners) {
      close(fd);
    }
    listeners.clear();
    *port = fixed;
    for (const std::string& address : addresses) {
      const int fd = listen_on(address, port);
      if (fd < 0) {
        if (errno != EADDRINUSE) {
          std::fprintf(stderr, "%s: %s: %s\n", program, address.c_str(), std::strerror(errno));
          return {};
        }
        *in_use = true;
        break;
      }
      listeners.push_back(fd);
    }
  }
  if (listeners.size() < addresses.size()) {
    std::fprintf(stderr, "%s: port %d is not free on every address\n", program, fixed);
    for (int fd : listeners) {
      close(fd);
    }
    return {};
  }
  return listeners;
}

// An HTTP date ("Fri, 18 Dec 2026 06:33:39 GMT").
inline std::string http_date(std::time_t when) {
  char text[64];
  std::tm parts{};
  gmtime_r(&when, &parts);
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

#endif  // E2E_LOOPBACK_LISTEN_H_
