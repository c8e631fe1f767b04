#pragma once

// One subcommand of brevantis-dev: argv[0] is the subcommand's own name.
// Returns the process exit status.
using DevCommand = int (*)(int argc, char** argv);
