// Undoes what the process that started the tool may have left behind and
// that would break it: closed standard descriptors, and signals ignored or
// blocked that the tool relies on.
#pragma once

// To be called first thing in main.
void ResetInheritedProcessState();
