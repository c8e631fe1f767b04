#include "startup/main.h"
#include "startup/update_client.h"

int main(int argc, char** argv) {
  startup::prepare_console_streams();
  update_client::CURRENT_VERSION = startup::CURRENT_VERSION;
  return startup::main(argc, argv);
}
