#pragma once

#include <functional>

// Ending the program at once. Tests replace the handler so code that ends the
// process can run inside a test.
namespace process_exit {

[[noreturn]] void exit_now(int status);

// Replaces what exit_now does; the handler must not return (it may throw).
// An empty handler restores the real exit.
void set_handler(std::function<void(int)> handler);

}  // namespace process_exit
