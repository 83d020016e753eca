// Sleeping for a while, whatever signals arrive meanwhile.
#pragma once

namespace emberly::system {

// Sleeps `ms` milliseconds, resuming after interruptions.
void PauseMs(long ms);

}  // namespace emberly::system
