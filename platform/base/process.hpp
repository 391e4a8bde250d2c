#pragma once
// Running a local program to its end without a shell: the program and its arguments as separate words, standard
// error discarded, standard input fed from bytes or empty, standard output captured or discarded. Blocking: call it
// from a blocking thread, never from the asynchronous runtime.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"

namespace platform::base::process {

struct Command {
  std::string program;  // a path when it holds "/", else looked up on `search_path`
  std::vector<std::string> arguments;
  // The folders to look the program up in (":" separated); none: the process's PATH. The program's environment is
  // the process's own either way.
  std::optional<std::string> search_path;
  std::optional<std::string> input;  // written to standard input, which is then closed; none: empty input
  bool capture_output = false;       // else standard output is discarded
  // Reading stops after this many bytes of output; the rest is not read (the program may then fail to write it).
  std::size_t output_limit = static_cast<std::size_t>(-1);
};

struct Finished {
  bool success = false;     // exited with status 0
  std::string output;       // what was captured
  bool output_cut = false;  // the output reached `output_limit` and was not read further
};

// Starts the program, feeds and reads it, and waits for its end. The failure is the system's error text of the
// step that failed (starting, writing, reading or waiting), e.g. "No such file or directory" or "Broken pipe".
// Descriptors other than the three standard ones are not passed on to the program.
Result<Finished, std::string> run(const Command& command);

// The first existing regular file (symbolic links followed) named `program` in the ":" separated folders of
// `search_path`; an empty folder is the current one. The executable bit is not checked.
std::optional<std::string> find_file(std::string_view search_path, std::string_view program);

}  // namespace platform::base::process
