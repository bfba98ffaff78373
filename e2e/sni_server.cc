// e2e_sni_server: the https servers of the end-to-end test of tunnels. It
// listens on several loopback addresses (127.0.0.x), one per host name that
// the proxy's hosts file maps there, all on one port, and logs for each
// connection which address took it and which host name (SNI) the client's
// TLS ClientHello offered. It never completes a handshake: it reads the
// ClientHello, logs, and closes, which is all the test needs to know where
// a tunnel went and for which name.
//
//   e2e_sni_server PORT_FILE LOG_FILE ADDRESS...
//       serves on every ADDRESS (127.0.0.0/8 only) on one free port, which
//       it writes to PORT_FILE
//
// Log line: "ADDRESS sni=NAME", NAME "-" when the first bytes are no
// ClientHello or it names no host. Runs until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/loopback_listen.h"
#include "e2e/port_file.h"

namespace {

std::mutex log_mutex;
FILE* connection_log = nullptr;

// Reads bytes from `bytes` in network order; every read past the end fails
// and leaves the reader failed.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  std::uint32_t number(std::size_t size) {
    std::uint32_t value = 0;
    for (char c : take(size)) {
      value = value << 8 | static_cast<unsigned char>(c);
    }
    return value;
  }
  std::string_view take(std::size_t size) {
    if (!ok_ || size > bytes_.size()) {
      ok_ = false;
      bytes_ = {};
      return {};
    }
    const std::string_view part = bytes_.substr(0, size);
    bytes_.remove_prefix(size);
    return part;
  }

 private:
  std::string_view bytes_;
  bool ok_ = true;
};

// The host name of the server_name extension of a ClientHello handshake
// message (type, length, body), or "" when there is none.
std::string server_name(std::string_view hello) {
  Reader in(hello);
  if (in.number(1) != 1) {  // client_hello
    return {};
  }
  in.number(3);           // length
  in.take(2 + 32);        // client_version, random
  in.take(in.number(1));  // session_id
  in.take(in.number(2));  // cipher_suites
  in.take(in.number(1));  // compression_methods
  Reader extensions(in.take(in.number(2)));
  while (in.ok() && extensions.ok()) {
    const std::uint32_t type = extensions.number(2);
    Reader data(extensions.take(extensions.number(2)));
    if (!extensions.ok() || type != 0) {  // 0: server_name
      continue;
    }
    Reader names(data.take(data.number(2)));
    while (names.ok()) {
      const std::uint32_t name_type = names.number(1);
      const std::string_view name = names.take(names.number(2));
      if (names.ok() && name_type == 0) {  // host_name
        return std::string(name);
      }
    }
  }
  return {};
}

// The first handshake message of a TLS stream, its records' payloads joined
// (a ClientHello may span records), or "" when the stream is not TLS.
std::string first_handshake(int fd) {
  std::string stream;
  std::string handshake;
  char chunk[4096];
  for (;;) {
    // Whole records from the front of `stream`.
    while (stream.size() >= 5) {
      const auto length = static_cast<std::size_t>(static_cast<unsigned char>(stream[3]) << 8 |
                                                   static_cast<unsigned char>(stream[4]));
      if (stream[0] != 0x16) {  // handshake
        return {};
      }
      if (stream.size() < 5 + length) {
        break;
      }
      handshake.append(stream, 5, length);
      stream.erase(0, 5 + length);
    }
    if (handshake.size() >= 4) {
      const std::size_t length =
          static_cast<std::size_t>(static_cast<unsigned char>(handshake[1])) << 16 |
          static_cast<std::size_t>(static_cast<unsigned char>(handshake[2])) << 8 |
          static_cast<unsigned char>(handshake[3]);
      if (handshake.size() >= 4 + length) {
        return handshake.substr(0, 4 + length);
      }
    }
    if (stream.size() + handshake.size() > 256 * 1024) {
      return {};
    }
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      return {};
    }
    stream.append(chunk, static_cast<std::size_t>(n));
  }
}

void serve(int fd, std::string address) {
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const std::string name = server_name(first_handshake(fd));
  {
    std::lock_guard<std::mutex> lock(log_mutex);
    std::fprintf(connection_log, "%s sni=%s\n", address.c_str(), name.empty() ? "-" : name.c_str());
    std::fflush(connection_log);
  }
  close(fd);
}

void accept_on(int listener, std::string address) {
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      std::thread(serve, fd, address).detach();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: e2e_sni_server PORT_FILE LOG_FILE ADDRESS...\n");
    return 2;
  }
  connection_log = std::fopen(argv[2], "a");
  if (connection_log == nullptr) {
    std::perror("e2e_sni_server");
    return 1;
  }
  const std::vector<std::string> addresses(argv + 3, argv + argc);
  int port = 0;
  bool in_use = false;
  const std::vector<int> listeners = listen_on_all(addresses, &port, "e2e_sni_server", &in_use);
  if (listeners.empty()) {
    return 1;
  }
  if (!write_port_file(argv[1], port)) {
    std::perror("e2e_sni_server");
    return 1;
  }
  for (std::size_t i = 1; i < listeners.size(); ++i) {
    std::thread(accept_on, listeners[i], addresses[i]).detach();
  }
  accept_on(listeners[0], addresses[0]);
}
