// The runner of a listing's plan with forked worker processes (ListFiles,
// list_files.h), and what it makes of a worker's end.
#pragma once

#include "worker/protocol.h"

namespace emberly::worker {

// How a worker whose status waitpid gave as `status` ended; `waited` false
// when its end could not be learnt. A signal that no file can cause (SIGKILL,
// or any other that is no crash) was sent from outside.
WorkerEnd EndOfWorker(bool waited, int status);

}  // namespace emberly::worker
