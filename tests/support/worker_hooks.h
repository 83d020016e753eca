// What the tests of the worker processes tell the library they preload into
// the tool (worker_hooks.cpp), through its environment.
#pragma once

namespace hooks {

// A folder of stops: each time a worker stops, it takes one, a file named
// "0", "1", ... up to kMostStops - 1, out of it; a worker stops at most once.
// Without this variable, or with no stop left, no worker stops.
constexpr const char *kStopsFolder = "EMBERLY_HOOKS_STOPS";
constexpr int kMostStops = 8;

// A worker stops (SIGSTOP) as it opens a path that ends with this text, before
// the open: while it reads that file.
constexpr const char *kStopAtOpen = "EMBERLY_HOOKS_STOP_AT_OPEN";

// "FILE:PIECE:BYTES": a worker stops in the write of piece PIECE (from 0) of
// the lines of file FILE (its index on the command line), once the piece's
// header and its first BYTES bytes (perhaps none) are in the pipe. The tool
// learns that a file was read once its first piece is whole: from the
// second on, it has the header in hand when the worker stops.
constexpr const char *kStopInPiece = "EMBERLY_HOOKS_STOP_IN_PIECE";

// A file to which the tool appends a line for each worker it has waited for:
// "PID STATUS CPU_MICROSECONDS", STATUS as waitpid gives it.
constexpr const char *kEndsLog = "EMBERLY_HOOKS_ENDS_LOG";

}  // namespace hooks
