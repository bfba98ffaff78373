// e2e_tls_origin: the https origin servers of the end-to-end test of
// SSL-bump. It listens on several loopback addresses (127.0.0.x), one per
// host name that the proxy's hosts file maps there, all on one port, and
// speaks HTTP/1.1 over TLS (OpenSSL) with the certificate given for each
// address: the test's stand-in for the public web (certificates of one test
// CA that the proxy trusts) and for a site with a CA of its own. It answers
// every GET or HEAD with a small cacheable text, keeps the connection open
// for more requests (Squid sends a bumped connection's requests over its one
// server connection), and logs each request and each failed handshake.
//
//   e2e_tls_origin [--port PORT] PORT_FILE LOG_FILE ADDRESS=PEM...
//       serves on every ADDRESS (127.0.0.0/8 only) on one free port (or on
//       PORT: 443 gives URLs without a port, as on the web; exit status 3
//       when an address has it taken), which it writes to PORT_FILE; PEM
//       holds the certificate chain and the private key for that address
//
// Log lines:
//   "ADDRESS sni=NAME METHOD TARGET host=HOST restrict=VALUE"
//       a request (NAME "-" without SNI; VALUE the YouTube-Restrict
//       header's, "-" without it)
//   "ADDRESS sni=NAME handshake-failed"
//       a TLS handshake that did not complete (or a connection with no
//       TLS at all)
// Runs until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/loopback_listen.h"
#include "e2e/port_file.h"

namespace {

std::mutex log_mutex;
FILE* request_log = nullptr;

void log_line(const std::string& line) {
  std::lock_guard<std::mutex> lock(log_mutex);
  std::fprintf(request_log, "%s\n", line.c_str());
  std::fflush(request_log);
}

// A server context with the certificate chain and key of `pem`; null (and
// OpenSSL's errors printed) when they cannot be loaded.
SSL_CTX* context_for(const std::string& pem) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, pem.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, pem.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(context) != 1) {
    ERR_print_errors_fp(stderr);
    SSL_CTX_free(context);
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  return context;
}

// The value of header `name` (lower case, with its colon) in the request
// head `head`, or "-".
std::string header_value(std::string_view head, std::string_view name) {
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    if (line.size() >= name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < name.size() && same; ++i) {
        const char c = line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] - 'A' + 'a') : line[i];
        same = c == name[i];
      }
      if (same) {
        std::string_view value = line.substr(name.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
          value.remove_prefix(1);
        }
        return std::string(value);
      }
    }
    at = end;
  }
  return "-";
}

bool write_all(SSL* tls, std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = SSL_write(tls, bytes.data(), static_cast<int>(bytes.size()));
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void serve(int fd, SSL_CTX* context, std::string address) {
  // A stuck client must not hold a thread for ever.
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  SSL* tls = SSL_new(context);
  SSL_set_fd(tls, fd);
  const bool handshake = SSL_accept(tls) == 1;
  const char* sni = SSL_get_servername(tls, TLSEXT_NAMETYPE_host_name);
  const std::string prefix = address + " sni=" + (sni != nullptr && *sni != '\0' ? sni : "-");
  if (!handshake) {
    log_line(prefix + " handshake-failed");
  }
  std::string pending;
  char chunk[4096];
  while (handshake) {
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos && pending.size() < 64 * 1024) {
      const int n = SSL_read(tls, chunk, sizeof chunk);
      if (n <= 0) {
        break;
      }
      pending.append(chunk, static_cast<std::size_t>(n));
    }
    if (end == std::string::npos) {
      break;
    }
    const std::string head = pending.substr(0, end + 2);
    pending.erase(0, end + 4);  // requests without a body only
    const std::string_view first_line = std::string_view(head).substr(0, head.find("\r\n"));
    const std::size_t method_end = first_line.find(' ');
    const std::string_view method = first_line.substr(0, method_end);
    std::string_view target =
        first_line.substr(method_end == std::string_view::npos ? first_line.size() : method_end + 1);
    target = target.substr(0, target.rfind(' '));
    log_line(prefix + " " + std::string(method) + " " + std::string(target) +
             " host=" + header_value(head, "host:") +
             " restrict=" + header_value(head, "youtube-restrict:"));
    std::string body = "tls origin ";
    body.append(address).append(": ").append(method).append(" ").append(target).append("\n");
    const std::time_t now = std::time(nullptr);
    const bool served = method == "GET" || method == "HEAD";
    std::string reply = served ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 403 Forbidden\r\n";
    reply += "Content-Type: text/plain\r\n";
    reply += "Cache-Control: public, max-age=3600\r\n";
    reply += "Date: " + http_date(now) + "\r\n";
    reply += "Last-Modified: " + http_date(now - 3600) + "\r\n";
    reply += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (method != "HEAD") {
      reply += body;
    }
    if (!write_all(tls, reply) || !served) {
      break;
    }
  }
  if (handshake) {
    SSL_shutdown(tls);
  }
  SSL_free(tls);
  close(fd);
}

void accept_on(int listener, SSL_CTX* context, std::string address) {
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      std::thread(serve, fd, context, address).detach();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A client that goes away while its reply is written (the proxy aborting
  // a request) costs that connection, not the server: SSL_write on a closed
  // socket would raise SIGPIPE, which ends the process.
  std::signal(SIGPIPE, SIG_IGN);
  int fixed_port = 0;
  if (argc > 2 && std::string_view(argv[1]) == "--port") {
    fixed_port = std::atoi(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc < 4 || fixed_port < 0 || fixed_port > 65535) {
    std::fprintf(stderr, "usage: e2e_tls_origin [--port PORT] PORT_FILE LOG_FILE ADDRESS=PEM...\n");
    return 2;
  }
  request_log = std::fopen(argv[2], "a");
  if (request_log == nullptr) {
    std::perror("e2e_tls_origin");
    return 1;
  }
  std::vector<std::pair<std::string, SSL_CTX*>> servers;
  std::map<std::string, SSL_CTX*> contexts;  // one per certificate file
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const std::size_t equals = arg.find('=');
    if (equals == std::string_view::npos) {
      std::fprintf(stderr, "e2e_tls_origin: not ADDRESS=PEM: %s\n", argv[i]);
      return 2;
    }
    const std::string pem(arg.substr(equals + 1));
    SSL_CTX*& context = contexts[pem];
    if (context == nullptr && (context = context_for(pem)) == nullptr) {
      std::fprintf(stderr, "e2e_tls_origin: cannot load %s\n", pem.c_str());
      return 1;
    }
    servers.emplace_back(std::string(arg.substr(0, equals)), context);
  }
  std::vector<std::string> addresses;
  for (const auto& server : servers) {
    addresses.push_back(server.first);
  }
  int port = fixed_port;
  bool in_use = false;
  const std::vector<int> listeners = listen_on_all(addresses, &port, "e2e_tls_origin", &in_use);
  if (listeners.empty()) {
    return fixed_port != 0 && in_use ? 3 : 1;
  }
  if (!write_port_file(argv[1], port)) {
    std::perror("e2e_tls_origin");
    return 1;
  }
  for (std::size_t i = 1; i < listeners.size(); ++i) {
    std::thread(accept_on, listeners[i], servers[i].second, servers[i].first).detach();
  }
  accept_on(listeners[0], servers[0].second, servers[0].first);
}
