// A file in memory (memfd) for running a request loop without pipes: the
// loop reads its input from one and writes its replies to another.
#ifndef TESTING_MEMORY_FILE_H_
#define TESTING_MEMORY_FILE_H_

#include <string>
#include <string_view>

// A new memory file holding `bytes`, positioned at its start. Aborts when
// none can be made.
int memory_file(std::string_view bytes = {});

// Everything `fd` (a memory file) holds, whatever its position.
std::string memory_file_contents(int fd);

#endif  // TESTING_MEMORY_FILE_H_
