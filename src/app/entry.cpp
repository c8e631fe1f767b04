#include "app/wiring.h"
#include "standins/standins.h"
#include "startup/main.h"
#include "startup/update_client.h"
#include "ui/giaodien.h"

int main(int argc, char** argv) {
  startup::prepare_console_streams();
  standins::install();
  update_client::CURRENT_VERSION = startup::CURRENT_VERSION;
  startup::Hooks hooks;
  hooks.make_main_window = [] { return wiring::make_main_window(); };
  return startup::main(argc, argv, hooks);
}
