// Sleeping for a while, whatever signals arrive meanwhile.
#pragma once

// Sleeps `ms` milliseconds, resuming after interruptions.
void PauseMs(long ms);
