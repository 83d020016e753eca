// Looks at files through io_uring's statx where they are remote and the
// kernel allows it, with stat one at a time elsewhere.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <utility>

#include "system/file_looks.h"

#ifdef EMBERLY_HAVE_LIBURING
#include <liburing.h>
#endif

namespace emberly::system {

namespace {

FileLook LookNow(const char *path, int32_t file, bool *remote = nullptr) {
  FileLook look;
  look.file = file;
  struct stat about;
  if (stat(path, &about) == 0 && S_ISREG(about.st_mode)) {
    look.regular = true;
    look.size = static_cast<int64_t>(about.st_size);
    // No block device of its own: a network file system, FUSE, ...
    if (remote != nullptr) *remote = major(about.st_dev) == 0;
  }
  return look;
}

}  // namespace

#ifdef EMBERLY_HAVE_LIBURING

// As many looks as are sent at once: enough to cover the round trips of a
// slow file system, few enough that their room is small.
constexpr unsigned kLooksInFlight = 64;

struct FileLooksRing {
  io_uring ring{};
  struct Slot {
    const char *path = nullptr;
    int32_t file = -1;
    struct statx about {};
    bool busy = false;
  };
  Slot slots[kLooksInFlight];
  std::vector<std::pair<const char *, int32_t>> waiting;  // asked, not sent
  std::size_t first_waiting = 0;
  unsigned in_flight = 0;
};

void FileLooksRingDeleter::operator()(FileLooksRing *ring) const {
  // The kernel writes each answer into its slot: none may be outstanding
  // when the slots go.
  while (ring->in_flight > 0) {
    io_uring_cqe *cqe = nullptr;
    if (io_uring_wait_cqe(&ring->ring, &cqe) != 0) break;
    io_uring_cqe_seen(&ring->ring, cqe);
    --ring->in_flight;
  }
  io_uring_queue_exit(&ring->ring);
  delete ring;
}

void AskFileLook(FileLooks *looks, const char *path, int32_t file) {
  if (!looks->tried) {
    // On a local disk a stat costs less than sending it to the kernel's
    // queue: the first file that is there decides.
    bool remote = false;
    looks->answered.push_back(LookNow(path, file, &remote));
    looks->tried = looks->answered.back().regular;
    if (!remote) return;
    auto *ring = new FileLooksRing;
    if (io_uring_queue_init(kLooksInFlight, &ring->ring, 0) == 0)
      looks->ring.reset(ring);
    else
      delete ring;  // no io_uring here: looked at one at a time
    return;
  }
  if (!looks->ring) {
    looks->answered.push_back(LookNow(path, file));
    return;
  }
  looks->ring->waiting.emplace_back(path, file);
}

int SendFileLooks(FileLooks *looks) {
  FileLooksRing *r = looks->ring.get();
  if (r == nullptr) return -1;
  bool sent = false;
  for (unsigned i = 0; i < kLooksInFlight && r->first_waiting < r->waiting.size(); ++i) {
    FileLooksRing::Slot &slot = r->slots[i];
    if (slot.busy) continue;
    io_uring_sqe *sqe = io_uring_get_sqe(&r->ring);
    if (sqe == nullptr) break;
    const auto [path, file] = r->waiting[r->first_waiting++];
    slot.path = path;
    slot.file = file;
    slot.busy = true;
    io_uring_prep_statx(sqe, AT_FDCWD, path, 0, STATX_TYPE | STATX_SIZE, &slot.about);
    io_uring_sqe_set_data64(sqe, i);
    ++r->in_flight;
    sent = true;
  }
  if (r->first_waiting == r->waiting.size()) {
    r->waiting.clear();
    r->first_waiting = 0;
  }
  if (sent && io_uring_submit(&r->ring) < 0) {
    // Not taken by the kernel after all: each is looked at here instead.
    for (const FileLooksRing::Slot &slot : r->slots)
      if (slot.busy) looks->answered.push_back(LookNow(slot.path, slot.file));
    for (std::size_t i = r->first_waiting; i < r->waiting.size(); ++i)
      looks->answered.push_back(LookNow(r->waiting[i].first, r->waiting[i].second));
    r->in_flight = 0;
    looks->ring.reset();
    return -1;
  }
  return r->in_flight > 0 ? r->ring.ring_fd : -1;
}

void TakeFileLooks(FileLooks *looks, std::vector<FileLook> *out) {
  for (const FileLook &look : looks->answered) out->push_back(look);
  looks->answered.clear();
  FileLooksRing *r = looks->ring.get();
  if (r == nullptr) return;
  io_uring_cqe *cqe = nullptr;
  while (r->in_flight > 0 && io_uring_peek_cqe(&r->ring, &cqe) == 0) {
    FileLooksRing::Slot &slot = r->slots[io_uring_cqe_get_data64(cqe)];
    FileLook look;
    look.file = slot.file;
    if (cqe->res == 0 && S_ISREG(slot.about.stx_mode)) {
      look.regular = true;
      look.size = static_cast<int64_t>(slot.about.stx_size);
    }
    out->push_back(look);
    slot.busy = false;
    --r->in_flight;
    io_uring_cqe_seen(&r->ring, cqe);
  }
}

void DropFileLooksInChild(FileLooks *looks) {
  // The requests are the parent's; the child closes its copy of the ring
  // and leaves the rest, a few pages, to its own end.
  if (looks->ring) close(looks->ring->ring.ring_fd);
  static_cast<void>(looks->ring.release());
}

#else

struct FileLooksRing {};

void FileLooksRingDeleter::operator()(FileLooksRing *ring) const { delete ring; }

void AskFileLook(FileLooks *looks, const char *path, int32_t file) {
  looks->answered.push_back(LookNow(path, file));
}

int SendFileLooks(FileLooks *) { return -1; }

void TakeFileLooks(FileLooks *looks, std::vector<FileLook> *out) {
  for (const FileLook &look : looks->answered) out->push_back(look);
  looks->answered.clear();
}

void DropFileLooksInChild(FileLooks *) {}

#endif

}  // namespace emberly::system
