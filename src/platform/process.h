#pragma once

#include <optional>
#include <string>
#include <vector>

// Starting the system's own programs (attrib, cmd, explorer).
namespace process {

struct Outcome {
  bool started = false;  // false: the program could not be found or started
  int exit_code = -1;    // meaningful when started and waited for
  std::string error;     // why it could not be started
};

// Runs a system program given by its bare name, without a console window.
// On Windows it is started by its full path in the system folder, never looked
// up through PATH or the current folder; elsewhere it is looked up on PATH.
// Arguments are passed as they are, never through a shell. The child gets the
// given environment ("NAME=value" entries, UTF-8) or, without one, ours. A
// child not waited for is still reaped when it ends, never left a zombie.
using Environment = std::vector<std::string>;
Outcome run_system_program(const std::string& name, const std::vector<std::string>& args, bool wait,
                           const std::optional<Environment>& environment = std::nullopt);

// As run_system_program, but on Windows the arguments are joined by blanks as
// they stand, unquoted: cmd.exe reads the line after /c by its own quoting
// rules, not the C runtime's. Elsewhere the same as run_system_program.
Outcome run_system_program_verbatim(const std::string& name, const std::vector<std::string>& args, bool wait,
                                    const std::optional<Environment>& environment = std::nullopt);

// Sets a variable of our own environment, which children inherit. The value
// is UTF-8; on Windows it is set as wide text, so a folder such as
// "Nguyễn Văn A" survives.
void set_environment_variable(const std::string& name, const std::string& value);

}  // namespace process
