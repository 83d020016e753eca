// Looking at many files' types and sizes at once. On network storage each
// look waits a round trip; asked one after another, the looks at a long list
// of granules would hold up the start of the work. Where the kernel offers
// io_uring the looks are sent together and their answers come when they
// come; elsewhere, and on a local disk, each is answered at once, as stat
// answers it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace emberly::system {

struct FileLook {
  int32_t file = -1;  // the asker's number for the path
  bool regular = false;
  int64_t size = 0;
};

struct FileLooksRing;  // the kernel's queues, where there are any

// Defined where the queues are: it waits for every look sent before it lets
// their answers' room go.
struct FileLooksRingDeleter {
  void operator()(FileLooksRing *ring) const;
};

struct FileLooks {
  std::unique_ptr<FileLooksRing, FileLooksRingDeleter> ring;
  bool tried = false;              // whether a ring was asked for
  std::vector<FileLook> answered;  // waiting to be taken
};

// Asks to look at `path` (which must stay valid until its answer is taken).
// The answer is taken by TakeFileLooks, at once where looks cannot be sent
// together.
void AskFileLook(FileLooks *looks, const char *path, int32_t file);

// Sends what has been asked; the descriptor to poll for answers (POLLIN),
// -1 when none is outstanding.
int SendFileLooks(FileLooks *looks);

// Moves the answers that have come into `*out`.
void TakeFileLooks(FileLooks *looks, std::vector<FileLook> *out);

// Lets go of the queues without waiting for anything: in a child process,
// which never uses them.
void DropFileLooksInChild(FileLooks *looks);

}  // namespace emberly::system
