// The signals that ask the tool to stop (SIGINT, SIGTERM, SIGHUP), and how
// the tool ends by one of them.
#pragma once

#include <csignal>

namespace emberly::system {

// SIGINT, SIGTERM and SIGHUP.
sigset_t TerminationSignals();

// Those of them the tool was not started with ignored: under nohup, or in the
// background of a script, an ignored signal stays ignored.
sigset_t HeededTerminationSignals();

// Ends this process by `signal_number`, as its default action would.
[[noreturn]] void DieOf(int signal_number);

}  // namespace emberly::system
