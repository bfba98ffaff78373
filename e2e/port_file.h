// The port file of the end-to-end test's servers: the test waits for it to
// appear, then reads the port the server took.
#ifndef E2E_PORT_FILE_H_
#define E2E_PORT_FILE_H_

#include <cstdio>
#include <string>

// Writes "PORT\n" to `path` so that it appears whole (written aside, then
// renamed); false on failure, errno set.
inline bool write_port_file(const std::string& path, int port) {
  const std::string partial = path + ".partial";
  FILE* out = std::fopen(partial.c_str(), "w");
  return out != nullptr && std::fprintf(out, "%d\n", port) >= 0 && std::fclose(out) == 0 &&
         std::rename(partial.c_str(), path.c_str()) == 0;
}

#endif  // E2E_PORT_FILE_H_
