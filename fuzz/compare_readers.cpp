// Compares the own reader of the file structure with the SD interface on
// fuzzed and mutated granules. Every file the own reader lists is listed
// again through the SD interface, in a process of its own since the library
// crashes on many damaged files, and the two listings are compared byte for
// byte. In the same process every one-dimensional dataset of every file is
// read both as a whole element and by SDreaddata, and the two compared.
//   compare_readers [--keep DIR] [--jobs J] [--mutants N [--changes K]] SEED...
//                   [--corpus DIR...]
// Each seed and each file of each corpus folder is compared as it is; N
// mutants are made from the seeds by changing one to K (4) bytes each (a
// random byte, a flipped bit, or a four-byte number set to 0, -1, a large or
// a small value; each seeded by its number, so a run repeats whatever J).
// J processes (1) compare files at once, each taking the next file when it
// has done one, since a file on which the library hangs holds its process
// until the alarm. A sample spread over all the files is compared first, and
// the time the rest will take, estimated from it, goes to standard error
// before they start; then how many files are done of how many, every 10 s.
// The files on which the two differ are copied to DIR.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "product/own_reader/own_reader.h"
#include "product/sd_interface/sd_columns.h"
#include "product/sd_interface/whole_element.h"

namespace {

using Bytes = std::vector<char>;

Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A listing as bytes: the result code, the count and the six columns.
std::string Serialized(int code, const emberly::product::FireColumns &c) {
  std::string s(reinterpret_cast<const char *>(&code), sizeof code);
  s.append(reinterpret_cast<const char *>(&c.count), sizeof c.count);
  const auto n = static_cast<std::size_t>(c.count);
  if (code != emberly::product::kListed || n == 0) return s;
  s.append(reinterpret_cast<const char *>(c.latitude.get()), n * 4);
  s.append(reinterpret_cast<const char *>(c.longitude.get()), n * 4);
  s.append(reinterpret_cast<const char *>(c.t21.get()), n * 4);
  s.append(reinterpret_cast<const char *>(c.sample.get()), n * 2);
  s.append(reinterpret_cast<const char *>(c.confidence.get()), n);
  s.append(reinterpret_cast<const char *>(c.power.get()), n * 4);
  return s;
}

// The own reader's listing of `path`, or an empty string when it declined,
// with the rule that declined it in `rule`.
std::string ListOwn(const std::string &path, std::string *rule) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  *rule = "cannot be opened";
  if (fd < 0) return "";
  struct stat info;
  emberly::product::FireColumns columns;
  emberly::product::own_reader::Verdict verdict =
      emberly::product::own_reader::Decline("cannot be described");
  if (fstat(fd, &info) == 0)
    verdict = emberly::product::own_reader::ReadFireColumnsOwn(
        fd, static_cast<uint64_t>(info.st_size), &columns);
  close(fd);
  *rule = verdict.declined() ? verdict.rule : "";
  return verdict.declined() ? "" : Serialized(emberly::product::kListed, columns);
}

// In the SD interface: every one-dimensional dataset of the file read both
// as one whole element and by SDreaddata, the whole read counted where it
// read, and as differing where its values, or its success, were not
// SDreaddata's.
struct WholeReads {
  int32_t read = 0;
  int32_t differing = 0;
};

WholeReads CompareWholeReads(const std::string &path) {
  WholeReads w;
  const int32 sd_id = SDstart(path.c_str(), DFACC_READ);
  int32 datasets = 0, attributes = 0;
  if (sd_id == FAIL || SDfileinfo(sd_id, &datasets, &attributes) == FAIL) return w;
  for (int32 i = 0; i < datasets; ++i) {
    const int32 sds = SDselect(sd_id, i);
    char name[H4_MAX_NC_NAME];
    int32 rank = 0, dims[H4_MAX_VAR_DIMS] = {}, type = 0;
    if (sds == FAIL || SDgetinfo(sds, name, &rank, dims, &type, &attributes) == FAIL) continue;
    const int32 size = DFKNTsize(type);
    if (rank == 1 && dims[0] > 0 && dims[0] <= (1 << 22) && size > 0 && size <= 8) {
      const auto bytes = static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(size);
      std::vector<char> whole(bytes, 1), single(bytes, 2);
      if (emberly::product::sd_interface::ReadWholeElement(sd_id, sds, dims[0], type,
                                                           whole.data()) ==
          emberly::product::sd_interface::WholeRead::kRead) {
        ++w.read;
        int32 start = 0, edge = dims[0];
        if (SDreaddata(sds, &start, nullptr, &edge, single.data()) == FAIL || whole != single)
          ++w.differing;
      }
    }
    SDendaccess(sds);
  }
  SDend(sd_id);
  return w;
}

// Files done of all, shown while the comparison runs: thousands of files take
// half an hour in one process.
struct Progress {
  long done = 0;
  long total = 0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point shown = started;
};

// What the comparing processes share: the next file to take, how many are
// done, and of the sample, how many are done and the time each took, added
// up. Lock-free atomics work across processes in shared memory.
struct Shared {
  std::atomic<long> next{0};
  std::atomic<long> done{0};
  std::atomic<long> sample_done{0};
  std::atomic<long> sample_microseconds{0};
  std::atomic<long> sample_hangs{0};
};

// The alarm of the process that lists a file through the SD interface: the
// library loops on some damaged files.
constexpr unsigned kAlarmSeconds = 30;

// Shows the progress when 10 s passed since it was last shown, or `now`.
void Show(Progress *p, bool now = false) {
  const auto at = std::chrono::steady_clock::now();
  if (!now && at - p->shown < std::chrono::seconds(10)) return;
  p->shown = at;
  const long elapsed =
      static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(at - p->started).count());
  std::fprintf(stderr, "compared %ld of %ld files in %ld min %02ld s", p->done, p->total,
               elapsed / 60, elapsed % 60);
  if (p->done > 0 && p->done < p->total) {
    const long left = elapsed * (p->total - p->done) / p->done;
    std::fprintf(stderr, ", about %ld min %02ld s left", left / 60, left % 60);
  }
  std::fputc('\n', stderr);
}

bool WriteAllTo(int fd, const std::string &s) {
  for (std::size_t done = 0; done < s.size();) {
    const ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The SD interface's listing of `path` in a child process, then its whole
// reads against SDreaddata's, which may crash the library on a dataset the
// listing never reads. False when the child died or hung before it finished
// the listing; `whole_done` false when it did so after.
bool ListSd(const std::string &path, std::string *out, WholeReads *whole, bool *whole_done) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDERR_FILENO);  // what the library says as it dies
    alarm(kAlarmSeconds);
    emberly::product::FireColumns columns;
    const int code = emberly::product::sd_interface::ReadFireColumnsSd(path.c_str(), &columns);
    const std::string listing = Serialized(code, columns);
    const uint64_t size = listing.size();
    if (!WriteAllTo(pipe_fds[1],
                    std::string(reinterpret_cast<const char *>(&size), sizeof size) + listing))
      _exit(2);
    const WholeReads w = CompareWholeReads(path);
    if (!WriteAllTo(pipe_fds[1], std::string(reinterpret_cast<const char *>(&w), sizeof w)))
      _exit(2);
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string got;
  char buffer[65536];
  for (;;) {
    pollfd from_child = {pipe_fds[0], POLLIN, 0};
    const int ready = poll(&from_child, 1, 1000);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  uint64_t size = 0;
  if (got.size() < sizeof size) return false;
  std::memcpy(&size, got.data(), sizeof size);
  if (got.size() - sizeof size < size) return false;
  *out = got.substr(sizeof size, size);
  const std::size_t rest = sizeof size + size;
  *whole_done = WIFEXITED(status) && WEXITSTATUS(status) == 0 && got.size() - rest >= sizeof *whole;
  if (*whole_done) std::memcpy(whole, got.data() + rest, sizeof *whole);
  return true;
}

struct Tally {
  long files = 0;
  long whole_reads = 0;      // datasets read whole in the SD interface
  long whole_differing = 0;  // of those, read otherwise than by SDreaddata
  long whole_crashed = 0;    // files on which the library died reading every dataset
  long own_listed = 0;
  long alike = 0;
  long otherwise = 0;                       // the SD interface listed other columns
  long refused = 0;                         // the SD interface gave an error line
  long crashed = 0;                         // the library died or hung
  std::map<std::string, long> declined_by;  // the files the own reader declined, by rule
};

void Keep(const std::string &path, const std::string &keep, const char *verdict, const Tally &t) {
  if (keep.empty()) return;
  WriteFile(keep + "/" + verdict + "-" + std::to_string(t.files) + "-" + std::to_string(getpid()),
            ReadFile(path));
}

void Compare(const std::string &path, const std::string &keep, Tally *t) {
  ++t->files;
  std::string rule;
  const std::string own = ListOwn(path, &rule);
  std::string sd;
  WholeReads whole;
  bool whole_done = false;
  const bool finished = ListSd(path, &sd, &whole, &whole_done);
  if (!whole_done) ++t->whole_crashed;
  t->whole_reads += whole.read;
  t->whole_differing += whole.differing;
  if (whole.differing > 0) Keep(path, keep, "whole", *t);
  if (own.empty()) {
    ++t->declined_by[rule];
    return;
  }
  ++t->own_listed;
  if (!finished) {
    ++t->crashed;
    Keep(path, keep, "crashed", *t);
  } else if (sd == own) {
    ++t->alike;
  } else if (sd.size() >= sizeof(int) && std::memcmp(sd.data(), own.data(), sizeof(int)) == 0) {
    ++t->otherwise;
    Keep(path, keep, "otherwise", *t);
  } else {
    ++t->refused;
    Keep(path, keep, "refused", *t);
  }
}

Bytes Mutant(const Bytes &seed, int most_changes, std::mt19937 &rng) {
  Bytes m = seed;
  if (m.size() < 4) return m;
  std::uniform_int_distribution<std::size_t> where(0, m.size() - 4);
  std::uniform_int_distribution<int> changes(1, most_changes), kind(0, 2), byte(0, 255), bit(0, 7);
  const uint32_t numbers[] = {0, 0xffffffffu, 0x7fffffffu, 1, 2, 4, 16, 0x10000u};
  std::uniform_int_distribution<std::size_t> number(0, std::size(numbers) - 1);
  for (int n = changes(rng); n > 0; --n) {
    const std::size_t at = where(rng);
    switch (kind(rng)) {
      case 0:
        m[at] = static_cast<char>(byte(rng));
        break;
      case 1:
        m[at] = static_cast<char>(m[at] ^ (1 << bit(rng)));
        break;
      default: {
        const uint32_t v = numbers[number(rng)];
        for (int b = 0; b < 4; ++b)
          m[at + static_cast<std::size_t>(b)] = static_cast<char>(v >> (24 - 8 * b));
      }
    }
  }
  return m;
}

std::vector<std::string> FilesIn(const std::string &folder) {
  std::vector<std::string> files;
  if (DIR *d = opendir(folder.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(folder + "/" + e->d_name);
    closedir(d);
  }
  return files;
}

// A tally as lines of text, for a comparing process to hand to the parent:
// "tally WHICH" and its counts, then "declined WHICH COUNT RULE" per rule.
std::string TallyText(const char *which, const Tally &t) {
  std::string s = std::string("tally ") + which;
  for (const long n : {t.files, t.whole_reads, t.whole_differing, t.whole_crashed, t.own_listed,
                       t.alike, t.otherwise, t.refused, t.crashed})
    s += " " + std::to_string(n);
  s += "\n";
  for (const auto &[rule, files] : t.declined_by)
    s += std::string("declined ") + which + " " + std::to_string(files) + " " + rule + "\n";
  return s;
}

void AddTallyText(const std::string &text, Tally *as_is, Tally *mutated) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string kind, which;
    in >> kind >> which;
    Tally *t = which == "as_is" ? as_is : mutated;
    if (kind == "tally") {
      for (long *n : {&t->files, &t->whole_reads, &t->whole_differing, &t->whole_crashed,
                      &t->own_listed, &t->alike, &t->otherwise, &t->refused, &t->crashed}) {
        long v = 0;
        in >> v;
        *n += v;
      }
    } else if (kind == "declined") {
      long files = 0;
      in >> files;
      std::string rule;
      std::getline(in >> std::ws, rule);
      t->declined_by[rule] += files;
    }
  }
}

// What the comparison works through: the seeds and corpus files as they are,
// then the mutants, by number.
struct Work {
  std::vector<std::string> files;
  std::vector<Bytes> seed_bytes;
  long mutants = 0;
  int most_changes = 4;
  std::string keep;
  long sample = 0;  // the first files taken
  long total() const { return static_cast<long>(files.size()) + mutants; }
};

// The order in which the files are taken: first a sample spread evenly over
// all of them, whose time shows what the rest will take, then the rest.
std::vector<long> Order(long total, long sample) {
  std::vector<long> order;
  const long stride = sample > 0 ? std::max(1L, total / sample) : total + 1;
  for (long i = 0; i < total; i += stride) order.push_back(i);
  for (long i = 0; i < total; ++i)
    if (i % stride != 0) order.push_back(i);
  return order;
}

// One comparing process: takes the next file until none is left, and writes
// its tallies to `out`.
void CompareTaken(const Work &work, const std::vector<long> &order, Shared *shared,
                  const std::string &scratch, int out) {
  Tally as_is, mutated;
  const std::string path = scratch + "/mutant-" + std::to_string(getpid()) + ".hdf";
  for (long taken = shared->next++; taken < work.total(); taken = shared->next++) {
    const auto started = std::chrono::steady_clock::now();
    const long item = order[static_cast<std::size_t>(taken)];
    if (item < static_cast<long>(work.files.size())) {
      Compare(work.files[static_cast<std::size_t>(item)], work.keep, &as_is);
    } else {
      const long number = item - static_cast<long>(work.files.size());
      std::mt19937 rng(20261222u + static_cast<uint32_t>(number));
      const Bytes &seed =
          work.seed_bytes[static_cast<std::size_t>(number) % work.seed_bytes.size()];
      if (WriteFile(path, Mutant(seed, work.most_changes, rng))) Compare(path, work.keep, &mutated);
    }
    if (taken < work.sample) {
      const auto took = std::chrono::steady_clock::now() - started;
      shared->sample_microseconds +=
          static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
      if (took >= std::chrono::seconds(kAlarmSeconds)) ++shared->sample_hangs;
      ++shared->sample_done;
    }
    ++shared->done;
  }
  unlink(path.c_str());
  WriteAllTo(out, TallyText("as_is", as_is) + TallyText("mutated", mutated));
}

std::string Minutes(long seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%ld min %02ld s", seconds / 60, seconds % 60);
  return text;
}

// A comparing process, and what it has written so far: its tallies, at its end.
struct Comparer {
  pid_t pid;
  int from;
  std::string text;
};

std::vector<Comparer> StartComparers(const Work &work, const std::vector<long> &order,
                                     Shared *shared, const std::string &scratch, int jobs) {
  std::vector<Comparer> comparers;
  for (int j = 0; j < jobs && j < std::max(1L, work.total()); ++j) {
    int fds[2];
    if (pipe(fds) != 0) break;
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      for (const Comparer &c : comparers) close(c.from);
      CompareTaken(work, order, shared, scratch, fds[1]);
      _exit(0);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      break;
    }
    comparers.push_back({pid, fds[0], ""});
  }
  return comparers;
}

// The time the files not yet done will take, from each sample file's time,
// not from how many were done by when: a file on which the library hangs
// costs its process the alarm's time, and counts only then.
void ShowEstimate(const Shared &shared, long sample, const Progress &progress, long processes) {
  const double each =
      static_cast<double>(shared.sample_microseconds) / 1e6 / static_cast<double>(sample);
  const long left = progress.total - progress.done;
  const double seconds = each * static_cast<double>(left) / static_cast<double>(processes);
  std::fprintf(stderr,
               "the first %ld files took %.3f s each, %ld of them hanging until the alarm (%u s): "
               "the other %ld will take about %s in %ld processes, if as many of them hang\n",
               sample, each, static_cast<long>(shared.sample_hangs), kAlarmSeconds, left,
               Minutes(std::lround(seconds)).c_str(), processes);
}

// Reads what the comparers write until each has closed its pipe, showing the
// progress and, once the sample is done, the estimate meanwhile.
void Collect(std::vector<Comparer> *comparers, const Shared &shared, long sample,
             Progress *progress) {
  bool estimated = sample == 0 || sample >= progress->total;
  for (std::size_t open = comparers->size(); open > 0;) {
    std::vector<pollfd> fds;
    for (const Comparer &c : *comparers)
      if (c.from >= 0) fds.push_back({c.from, POLLIN, 0});
    // Often until the sample is done, so that the estimate comes at once.
    poll(fds.data(), fds.size(), estimated ? 1000 : 50);
    for (Comparer &c : *comparers) {
      pollfd one = {c.from, POLLIN, 0};
      if (c.from < 0 || poll(&one, 1, 0) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(c.from, buffer, sizeof buffer);
      if (n > 0) {
        c.text.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(c.from);
        c.from = -1;
        --open;
      }
    }
    progress->done = shared.done;
    if (!estimated && shared.sample_done >= sample) {
      estimated = true;
      ShowEstimate(shared, sample, *progress, static_cast<long>(comparers->size()));
    }
    Show(progress);
  }
}

}  // namespace

int main(int argc, char **argv) {
  Work work;
  int jobs = 1;
  std::vector<std::string> seeds, corpus_files;
  bool corpus = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keep" && i + 1 < argc) {
      work.keep = argv[++i];
    } else if (a == "--jobs" && i + 1 < argc) {
      jobs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--mutants" && i + 1 < argc) {
      work.mutants = std::max(0L, std::atol(argv[++i]));
    } else if (a == "--changes" && i + 1 < argc) {
      work.most_changes = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--corpus") {
      corpus = true;
    } else if (corpus) {
      for (const std::string &f : FilesIn(a)) corpus_files.push_back(f);
    } else {
      seeds.push_back(a);
    }
  }
  if (!work.keep.empty()) mkdir(work.keep.c_str(), 0755);
  work.files = seeds;
  work.files.insert(work.files.end(), corpus_files.begin(), corpus_files.end());
  for (const std::string &s : seeds) work.seed_bytes.push_back(ReadFile(s));
  if (work.seed_bytes.empty()) work.mutants = 0;

  char scratch[] = "/tmp/compare-readers-XXXXXX";
  if (work.mutants > 0 && mkdtemp(scratch) == nullptr) {
    std::perror("compare_readers: a folder for the mutants");
    return 2;
  }
  void *memory =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    std::perror("compare_readers: shared memory");
    return 2;
  }
  Shared *shared = new (memory) Shared;

  Progress progress;
  progress.total = work.total();
  // The sample: one file in 20, and enough to keep every process busy.
  const long sample = std::min(progress.total, std::max(4L * jobs, progress.total / 20));
  work.sample = sample;
  const std::vector<long> order = Order(progress.total, sample);
  std::fprintf(stderr,
               "comparing %ld files (%zu as they are, %ld mutants) in %d processes; the first "
               "%ld, spread over all, show how long the rest will take\n",
               progress.total, work.files.size(), work.mutants, jobs, sample);

  std::vector<Comparer> comparers = StartComparers(work, order, shared, scratch, jobs);
  if (comparers.empty()) {
    std::fprintf(stderr, "compare_readers: no process to compare in\n");
    return 2;
  }
  Collect(&comparers, *shared, sample, &progress);
  Tally as_is, mutated;
  int died = 0;
  for (const Comparer &c : comparers) {
    int status = 0;
    waitpid(c.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++died;
    AddTallyText(c.text, &as_is, &mutated);
  }
  progress.done = shared->done;
  Show(&progress, true);
  if (work.mutants > 0) rmdir(scratch);

  for (const auto &[what, t] : {std::make_pair("seeds and corpus", &as_is),
                                std::make_pair("mutants of the seeds", &mutated)}) {
    std::printf(
        "%s: %ld files, %ld listed by the own reader; of those the SD interface listed %ld "
        "alike, %ld otherwise, refused %ld and crashed on %ld; %ld datasets read whole by the "
        "SD interface, %ld of them otherwise than by SDreaddata (the library died reading them "
        "in %ld files)\n",
        what, t->files, t->own_listed, t->alike, t->otherwise, t->refused, t->crashed,
        t->whole_reads, t->whole_differing, t->whole_crashed);
    for (const auto &[rule, files] : t->declined_by)
      std::printf("  declined by \"%s\": %ld\n", rule.c_str(), files);
  }
  if (died > 0)
    std::printf("%d comparing processes died (the own reader crashed?): their tallies are lost\n",
                died);
  const long differing =
      as_is.otherwise + mutated.otherwise + as_is.whole_differing + mutated.whole_differing;
  return differing > 0 || died > 0 ? 1 : 0;
}
