// A FUSE file system that serves a source folder read-only, as network
// storage would: every request it answers waits a set time first (the round
// trip), requests are served concurrently, and each file's requests are
// counted, so that the benchmark shows how many round trips a reader waits
// for one after another.
//   slow_fs SOURCE MOUNTPOINT [--latency-us N] [--direct-io] [--threads N] [--counts FILE]
// Waits N microseconds (default 1000) before answering each lookup,
// getattr, open, read, statfs, opendir and readdir. Forget, release and
// releasedir are answered at once, as the kernel sends them without waiting
// for them; flush, which a read-only file system does not implement, is
// answered once with ENOSYS and then never sent again.
// --direct-io: no page cache, every read of a reader reaches the file system
// as it was made (an object store without a cache); by default the page
// cache and the kernel's read-ahead sit in between (a network file system).
// --threads: the most requests answered at once (default 256).
// Runs in the foreground; prints "mounted" on standard output once the mount
// is in place. When the file system is unmounted (fusermount3 -u) or the
// program gets SIGINT, SIGTERM or SIGHUP, it writes its counts as one JSON
// object to FILE:
//   {"latency_us": N, "direct_io": B, "max_in_flight": M, "largest_read": L,
//    "files": {"/NAME": {"requests": R, "attrs": A, "opens": O, "reads": D,
//                        "read_bytes": Y, "dependent": P}, ...}}
#define FUSE_USE_VERSION 312

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "system/owned_fd.h"

namespace {

// What one file (or folder) has been asked, by its path in the mount.
struct FileCounts {
  long requests = 0;
  long attrs = 0;  // lookups and getattrs
  long opens = 0;
  long reads = 0;
  long long read_bytes = 0;
  // Requests that began while no other request of the same file was in
  // flight. A reader that waits for each answer before it asks again makes
  // every request dependent; one that keeps k requests of the file in flight
  // makes only the first of each overlapping group so. This is the length of
  // the chain of round trips the reader of the file waited for one after
  // another, whatever it read meanwhile from other files.
  long dependent = 0;
  int in_flight = 0;
};

struct Settings {
  std::string source;
  std::string mountpoint;
  std::string counts_file;
  long latency_us = 1000;
  bool direct_io = false;
  unsigned threads = 256;
};

struct State {
  Settings settings;
  emberly::system::OwnedFd source_fd;
  std::mutex lock;
  // The inode numbers handed to the kernel: the path of each, relative to
  // the source ("" for its root, inode 1). Never forgotten: a run mounts
  // afresh and looks up a few thousand names at most.
  std::vector<std::string> paths{"", ""};
  std::map<std::string, fuse_ino_t> inodes{{"", FUSE_ROOT_ID}};
  std::map<std::string, FileCounts> files;
  int in_flight = 0;
  int max_in_flight = 0;
  long largest_read = 0;
};

State *StateOf(fuse_req_t req) { return static_cast<State *>(fuse_req_userdata(req)); }

std::string PathOf(State *state, fuse_ino_t ino) {
  std::lock_guard<std::mutex> hold(state->lock);
  return ino < state->paths.size() ? state->paths[ino] : std::string();
}

// The source's name for a path: relative to the source folder.
const char *Relative(const std::string &path) { return path.empty() ? "." : path.c_str(); }

enum class Kind { kAttr, kOpen, kRead, kOther };

// One request from its start until just before its answer: counts it, and
// waits the latency as a distant server's round trip would. It must end
// before the answer is sent, so that a request the reader could only make
// after this answer always finds the file with none in flight.
class Request {
 public:
  Request(State *state, const std::string &path, Kind kind) : state_(state), path_("/" + path) {
    {
      std::lock_guard<std::mutex> hold(state_->lock);
      FileCounts &c = state_->files[path_];
      ++c.requests;
      if (c.in_flight == 0) ++c.dependent;
      ++c.in_flight;
      if (kind == Kind::kAttr) ++c.attrs;
      if (kind == Kind::kOpen) ++c.opens;
      if (kind == Kind::kRead) ++c.reads;
      state_->max_in_flight = std::max(state_->max_in_flight, ++state_->in_flight);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(state_->settings.latency_us));
  }
  ~Request() {
    std::lock_guard<std::mutex> hold(state_->lock);
    --state_->files[path_].in_flight;
    --state_->in_flight;
  }
  Request(const Request &) = delete;
  Request &operator=(const Request &) = delete;

  void CountRead(long bytes) {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->files[path_].read_bytes += bytes;
    state_->largest_read = std::max(state_->largest_read, bytes);
  }

 private:
  State *state_;
  std::string path_;
};

// The entry of `path`, its inode number made on the first lookup; 0 or an
// errno.
int Entry(State *state, const std::string &path, fuse_entry_param *entry) {
  *entry = {};
  if (fstatat(state->source_fd.get(), Relative(path), &entry->attr, AT_SYMLINK_NOFOLLOW) != 0)
    return errno;
  std::lock_guard<std::mutex> hold(state->lock);
  auto [at, made] = state->inodes.try_emplace(path, state->paths.size());
  if (made) state->paths.push_back(path);
  entry->ino = at->second;
  entry->attr.st_ino = at->second;
  // The source does not change under a run, and each run mounts afresh: a
  // name or its attributes once fetched are kept for the whole run, as a
  // network file system keeps them for a while.
  entry->attr_timeout = 3600;
  entry->entry_timeout = 3600;
  return 0;
}

void Init(void *userdata, fuse_conn_info *conn) {
  const State *state = static_cast<State *>(userdata);
  // Dozens of requests in flight at once, as a network store serves them:
  // the kernel holds read-ahead back beyond max_background requests and
  // slows readers down beyond the congestion threshold.
  conn->max_background = std::max(conn->max_background, state->settings.threads);
  conn->congestion_threshold = conn->max_background * 3 / 4;
  // As much read-ahead as the kernel takes (it keeps the smaller of this and
  // its own). The largest read is the connection's max_pages, which libfuse
  // sets to the most its request buffer holds and the kernel caps at its own
  // limit: a whole granule of a few MiB goes in a few requests.
  conn->max_readahead = UINT32_MAX;
  // Lookups in one folder at once, as a network file system serves them.
  if (conn->capable & FUSE_CAP_PARALLEL_DIROPS) conn->want |= FUSE_CAP_PARALLEL_DIROPS;
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
  State *state = StateOf(req);
  const std::string folder = PathOf(state, parent);
  const std::string path = folder.empty() ? name : folder + "/" + name;
  fuse_entry_param entry;
  int error = 0;
  {
    const Request request(state, path, Kind::kAttr);
    error = Entry(state, path, &entry);
  }
  if (error == ENOENT) {
    entry = {};
    entry.entry_timeout = 3600;  // a name that is not there stays not there
    fuse_reply_entry(req, &entry);
  } else if (error != 0) {
    fuse_reply_err(req, error);
  } else {
    fuse_reply_entry(req, &entry);
  }
}

void Forget(fuse_req_t req, fuse_ino_t, uint64_t) { fuse_reply_none(req); }

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
  State *state = StateOf(req);
  const std::string path = PathOf(state, ino);
  struct stat info;
  int error = 0;
  {
    const Request request(state, path, Kind::kAttr);
    error = fstatat(state->source_fd.get(), Relative(path), &info, AT_SYMLINK_NOFOLLOW) == 0
                ? 0
                : errno;
  }
  info.st_ino = ino;
  error != 0 ? fuse_reply_err(req, error) : fuse_reply_attr(req, &info, 3600);
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *file) {
  State *state = StateOf(req);
  const std::string path = PathOf(state, ino);
  int fd = -1;
  int error = 0;
  {
    const Request request(state, path, Kind::kOpen);
    if ((file->flags & O_ACCMODE) != O_RDONLY) {
      error = EROFS;
    } else {
      fd = openat(state->source_fd.get(), Relative(path), O_RDONLY | O_CLOEXEC);
      error = fd < 0 ? errno : 0;
    }
  }
  if (error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  file->fh = static_cast<uint64_t>(fd);
  file->direct_io = state->settings.direct_io ? 1 : 0;
  file->keep_cache = state->settings.direct_io ? 0 : 1;
  if (fuse_reply_open(req, file) != 0) close(fd);  // the open was interrupted
}

void Read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *file) {
  State *state = StateOf(req);
  thread_local std::vector<char> buffer;
  if (buffer.size() < size) buffer.resize(size);
  size_t done = 0;
  int error = 0;
  {
    Request request(state, PathOf(state, ino), Kind::kRead);
    while (done < size) {
      const ssize_t n = pread(static_cast<int>(file->fh), buffer.data() + done, size - done,
                              offset + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    request.CountRead(static_cast<long>(done));
  }
  error != 0 ? fuse_reply_err(req, error) : fuse_reply_buf(req, buffer.data(), done);
}

void Release(fuse_req_t req, fuse_ino_t, fuse_file_info *file) {
  close(static_cast<int>(file->fh));
  fuse_reply_err(req, 0);
}

void StatFs(fuse_req_t req, fuse_ino_t ino) {
  State *state = StateOf(req);
  struct statvfs info;
  int error = 0;
  {
    const Request request(state, PathOf(state, ino), Kind::kOther);
    error = fstatvfs(state->source_fd.get(), &info) == 0 ? 0 : errno;
  }
  error != 0 ? fuse_reply_err(req, error) : fuse_reply_statfs(req, &info);
}

// A folder's names, read once at its opening.
struct Listing {
  std::vector<std::string> names;
};

struct DirCloser {
  void operator()(DIR *d) const { closedir(d); }
};

void OpenDir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *file) {
  State *state = StateOf(req);
  const std::string path = PathOf(state, ino);
  auto listing = std::make_unique<Listing>();
  int error = 0;
  {
    const Request request(state, path, Kind::kOpen);
    emberly::system::OwnedFd fd(
        openat(state->source_fd.get(), Relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::unique_ptr<DIR, DirCloser> folder(fd ? fdopendir(fd.get()) : nullptr);
    if (folder) {
      fd.release();  // the folder's now
      while (const dirent *e = readdir(folder.get())) listing->names.emplace_back(e->d_name);
    } else {
      error = errno;
    }
  }
  if (error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  file->fh = reinterpret_cast<uint64_t>(listing.get());
  if (fuse_reply_open(req, file) == 0) listing.release();  // ReleaseDir frees it
}

void ReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *file) {
  State *state = StateOf(req);
  const auto *listing = reinterpret_cast<const Listing *>(file->fh);
  std::vector<char> buffer(size);
  size_t used = 0;
  {
    const Request request(state, PathOf(state, ino), Kind::kOther);
    for (auto i = static_cast<size_t>(std::max<off_t>(offset, 0)); i < listing->names.size(); ++i) {
      // Readers skip an entry whose inode number is 0; any other will do, as
      // the lookup that follows gives the real one.
      struct stat info = {};
      info.st_ino = i + 2;
      const size_t entry =
          fuse_add_direntry(req, buffer.data() + used, size - used, listing->names[i].c_str(),
                            &info, static_cast<off_t>(i + 1));
      if (entry > size - used) break;
      used += entry;
    }
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void ReleaseDir(fuse_req_t req, fuse_ino_t, fuse_file_info *file) {
  delete reinterpret_cast<Listing *>(file->fh);
  fuse_reply_err(req, 0);
}

// libfuse before 3.16 takes parallel lookups as wanted but never says so in
// its INIT reply, and the kernel then sends the lookups of one folder one at
// a time: a day of granules in one folder would be looked up one round trip
// after another, as no network file system does. The session's reading and
// writing of the device is wrapped here to set that flag in the reply where
// the kernel offered it; with a later libfuse, Init's asking for it is
// enough.
struct InitMending {
  std::atomic<uint64_t> init_unique{0};
  std::atomic<bool> kernel_offers{false};
};

InitMending the_init;

ssize_t ReadDevice(int fd, void *buffer, size_t size, void *) {
  const ssize_t n = read(fd, buffer, size);
  // An older kernel sends a shorter request; the flags are in every one.
  constexpr size_t kInitFlagsEnd =
      sizeof(fuse_in_header) + offsetof(fuse_init_in, flags) + sizeof(uint32_t);
  if (n >= static_cast<ssize_t>(kInitFlagsEnd)) {
    fuse_in_header header;
    std::memcpy(&header, buffer, sizeof header);
    if (header.opcode == FUSE_INIT) {
      uint32_t flags = 0;
      std::memcpy(&flags, static_cast<const char *>(buffer) + kInitFlagsEnd - sizeof flags,
                  sizeof flags);
      the_init.kernel_offers = (flags & FUSE_PARALLEL_DIROPS) != 0;
      the_init.init_unique = header.unique;
    }
  }
  return n;
}

ssize_t WriteDevice(int fd, iovec *iov, int count, void *) {
  if (count >= 2 && the_init.init_unique != 0 && the_init.kernel_offers &&
      iov[0].iov_len >= sizeof(fuse_out_header) &&
      iov[1].iov_len >= offsetof(fuse_init_out, flags) + sizeof(uint32_t)) {
    fuse_out_header header;
    std::memcpy(&header, iov[0].iov_base, sizeof header);
    if (header.unique == the_init.init_unique && header.error == 0) {
      uint32_t flags = 0;
      char *at = static_cast<char *>(iov[1].iov_base) + offsetof(fuse_init_out, flags);
      std::memcpy(&flags, at, sizeof flags);
      flags |= FUSE_PARALLEL_DIROPS;
      std::memcpy(at, &flags, sizeof flags);
      the_init.init_unique = 0;
    }
  }
  return writev(fd, iov, count);
}

std::string JsonString(const std::string &s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool WriteCounts(const State &state) {
  std::string json = "{\"latency_us\": " + std::to_string(state.settings.latency_us) +
                     ", \"direct_io\": " + (state.settings.direct_io ? "true" : "false") +
                     ", \"max_in_flight\": " + std::to_string(state.max_in_flight) +
                     ", \"largest_read\": " + std::to_string(state.largest_read) + ", \"files\": {";
  const char *comma = "";
  for (const auto &[path, c] : state.files) {
    json += comma + JsonString(path) + ": {\"requests\": " + std::to_string(c.requests) +
            ", \"attrs\": " + std::to_string(c.attrs) + ", \"opens\": " + std::to_string(c.opens) +
            ", \"reads\": " + std::to_string(c.reads) +
            ", \"read_bytes\": " + std::to_string(c.read_bytes) +
            ", \"dependent\": " + std::to_string(c.dependent) + "}";
    comma = ", ";
  }
  json += "}}\n";
  const emberly::system::OwnedFd out(
      open(state.settings.counts_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  return out && write(out.get(), json.data(), json.size()) == static_cast<ssize_t>(json.size());
}

struct SessionDestroyer {
  void operator()(fuse_session *s) const { fuse_session_destroy(s); }
};
struct LoopConfigDestroyer {
  void operator()(fuse_loop_config *c) const { fuse_loop_cfg_destroy(c); }
};

// The mount, taken down however the program leaves the loop.
class Mount {
 public:
  Mount(fuse_session *session, const std::string &mountpoint)
      : session_(session), mounted_(fuse_session_mount(session, mountpoint.c_str()) == 0) {}
  ~Mount() {
    if (mounted_) fuse_session_unmount(session_);
  }
  Mount(const Mount &) = delete;
  Mount &operator=(const Mount &) = delete;
  bool mounted() const { return mounted_; }

 private:
  fuse_session *session_;
  bool mounted_;
};

class SignalHandlers {
 public:
  explicit SignalHandlers(fuse_session *session)
      : session_(session), set_(fuse_set_signal_handlers(session) == 0) {}
  ~SignalHandlers() {
    if (set_) fuse_remove_signal_handlers(session_);
  }
  SignalHandlers(const SignalHandlers &) = delete;
  SignalHandlers &operator=(const SignalHandlers &) = delete;

 private:
  fuse_session *session_;
  bool set_;
};

enum class Parsed { kOk, kUsage };

Parsed ParseArguments(int argc, char **argv, Settings *settings) {
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--latency-us" && i + 1 < argc) {
      settings->latency_us = std::max(0L, std::atol(argv[++i]));
    } else if (a == "--direct-io") {
      settings->direct_io = true;
    } else if (a == "--threads" && i + 1 < argc) {
      settings->threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else if (a == "--counts" && i + 1 < argc) {
      settings->counts_file = argv[++i];
    } else if (a.rfind("--", 0) != 0 && positional == 0) {
      settings->source = a;
      ++positional;
    } else if (a.rfind("--", 0) != 0 && positional == 1) {
      settings->mountpoint = a;
      ++positional;
    } else {
      return Parsed::kUsage;
    }
  }
  return positional == 2 ? Parsed::kOk : Parsed::kUsage;
}

}  // namespace

int main(int argc, char **argv) {
  State state;
  if (ParseArguments(argc, argv, &state.settings) != Parsed::kOk) {
    std::fprintf(stderr,
                 "usage: slow_fs SOURCE MOUNTPOINT [--latency-us N] [--direct-io] [--threads N] "
                 "[--counts FILE]\n");
    return 2;
  }
  state.source_fd.reset(open(state.settings.source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!state.source_fd) {
    std::fprintf(stderr, "slow_fs: cannot open %s: %s\n", state.settings.source.c_str(),
                 std::strerror(errno));
    return 1;
  }

  fuse_lowlevel_ops operations = {};
  operations.init = Init;
  operations.lookup = Lookup;
  operations.forget = Forget;
  operations.getattr = GetAttr;
  operations.open = Open;
  operations.read = Read;
  operations.release = Release;
  operations.statfs = StatFs;
  operations.opendir = OpenDir;
  operations.readdir = ReadDir;
  operations.releasedir = ReleaseDir;
  // The kernel checks permissions from the attributes, so that no access
  // request is sent.
  char program[] = "slow_fs";
  char dash_o[] = "-o";
  char options[] = "ro,default_permissions,fsname=slow_fs,subtype=slow_fs";
  char *fuse_argv[] = {program, dash_o, options, nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  const std::unique_ptr<fuse_session, SessionDestroyer> session(
      fuse_session_new(&args, &operations, sizeof operations, &state));
  if (!session) return 1;
  {
    const Mount mount(session.get(), state.settings.mountpoint);
    if (!mount.mounted()) return 1;  // libfuse has said why on standard error
    const fuse_custom_io device = {WriteDevice, ReadDevice, nullptr, nullptr};
    if (fuse_session_custom_io(session.get(), &device, fuse_session_fd(session.get())) != 0)
      return 1;
    const SignalHandlers handlers(session.get());
    std::printf("mounted\n");
    std::fflush(stdout);
    // Sleeps of a fraction of a millisecond must not be stretched by the
    // default timer slack; the loop's threads inherit this.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    const std::unique_ptr<fuse_loop_config, LoopConfigDestroyer> loop(fuse_loop_cfg_create());
    fuse_loop_cfg_set_max_threads(loop.get(), state.settings.threads);
    // Keep every thread once started: dozens start and end at every burst
    // of requests otherwise.
    fuse_loop_cfg_set_idle_threads(loop.get(), state.settings.threads);
    fuse_session_loop_mt(session.get(), loop.get());
  }
  if (!state.settings.counts_file.empty() && !WriteCounts(state)) {
    std::fprintf(stderr, "slow_fs: cannot write %s\n", state.settings.counts_file.c_str());
    return 1;
  }
  return 0;
}
