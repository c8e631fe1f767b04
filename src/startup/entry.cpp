#include "startup/main.h"

int main(int argc, char** argv) {
  startup::prepare_console_streams();
  return startup::main(argc, argv);
}
