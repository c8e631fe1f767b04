// brevantis-dev smtp-check: the SMTP settings dialog's connection test without
// a screen: connects, greets, logs in, sends no mail, and prints what came of it.

#include <cstdio>

#include "platform/console.h"
#include "platform/error.h"
#include "smtp_options.h"

int run_smtp_check(int argc, char** argv) {
  smtp_options::Sender sender;
  for (int i = 1; i < argc; ++i) {
    bool failed = false;
    if (!smtp_options::take(argc, argv, i, sender, failed, "smtp-check")) {
      std::fprintf(stderr, "brevantis-dev smtp-check: unknown option %s\n", argv[i]);
      return 2;
    }
    if (failed) return 2;
  }
  if (!smtp_options::complete(sender, false, "smtp-check")) return 2;
  try {
    smtp_session::Session session(sender.account);
    const smtp_session::Reply reply = session.check();
    console::print_line(smtp_session::check_result_text(reply));
    return reply.verdict == smtp_session::Verdict::accepted ? 0 : 1;
  } catch (...) {
    console::print_line(error::describe_current_exception());
    return 1;
  }
}
