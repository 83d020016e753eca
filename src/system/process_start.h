// What the tool needs of the system, in this folder: a sane start whatever
// the parent process left (this file), the termination signals, whole
// writes, owned descriptors and buffers, pauses.
//
// Undoes what the process that started the tool may have left behind and
// that would break it: closed standard descriptors, and signals ignored or
// blocked that the tool relies on.
#pragma once

namespace emberly::system {

// To be called first thing in main.
void ResetInheritedProcessState();

}  // namespace emberly::system
