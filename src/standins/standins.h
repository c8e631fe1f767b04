#pragma once

// What stands in for the programs the product drives (the mail program, the
// spreadsheet program) where they do not exist.
namespace standins {

// Off Windows: registers the stand-ins into the automation registry under the
// identifiers the product uses. Called once at the start of a program, before
// the first object is created. On Windows it does nothing: the system's own
// objects serve.
void install();

}  // namespace standins
