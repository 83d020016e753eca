// Compares the own reader of the file structure with the SD interface on
// fuzzed and mutated granules. Every file the own reader lists is listed
// again through the SD interface, in a process of its own since the library
// crashes on many damaged files, and the two listings are compared byte for
// byte. In the same process every one-dimensional dataset of every file is
// read both as a whole element and by SDreaddata, and the two compared.
//   compare_readers [--keep DIR] [--mutants N [--changes K]] SEED... [--corpus DIR...]
// Each seed and each file of each corpus folder is compared as it is; N
// mutants are made from the seeds by changing one to K (4) bytes each (a
// random byte, a flipped bit, or a four-byte number set to 0, -1, a large or
// a small value; seeded, so a run repeats). The files on which the two
// differ are copied to DIR. How many files are done of how many goes to
// standard error every 10 s.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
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
// half an hour.
struct Progress {
  long done = 0;
  long total = 0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point shown = started;
};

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
// the listing; `whole_done` false when it did so after. The progress is shown
// while the child works, which may take it up to its alarm.
bool ListSd(const std::string &path, std::string *out, WholeReads *whole, bool *whole_done,
            Progress *progress) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDERR_FILENO);  // what the library says as it dies
    alarm(30);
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
    Show(progress);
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

void Compare(const std::string &path, const std::string &keep, Tally *t, Progress *progress) {
  ++t->files;
  std::string rule;
  const std::string own = ListOwn(path, &rule);
  std::string sd;
  WholeReads whole;
  bool whole_done = false;
  const bool finished = ListSd(path, &sd, &whole, &whole_done, progress);
  ++progress->done;
  Show(progress);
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

}  // namespace

int main(int argc, char **argv) {
  std::string keep;
  long mutants = 0;
  int most_changes = 4;
  std::vector<std::string> seeds, files;
  bool corpus = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (a == "--mutants" && i + 1 < argc) {
      mutants = std::atol(argv[++i]);
    } else if (a == "--changes" && i + 1 < argc) {
      most_changes = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--corpus") {
      corpus = true;
    } else if (corpus) {
      for (const std::string &f : FilesIn(a)) files.push_back(f);
    } else {
      seeds.push_back(a);
    }
  }
  if (!keep.empty()) mkdir(keep.c_str(), 0755);

  Tally as_is, mutated;
  Progress progress;
  const bool mutating = mutants > 0 && !seeds.empty();
  progress.total = static_cast<long>(seeds.size() + files.size()) + (mutating ? mutants : 0);
  Show(&progress, true);
  for (const std::string &f : seeds) Compare(f, keep, &as_is, &progress);
  for (const std::string &f : files) Compare(f, keep, &as_is, &progress);

  char scratch[] = "/tmp/compare-readers-XXXXXX";
  if (mutating && mkdtemp(scratch) != nullptr) {
    std::vector<Bytes> seed_bytes;
    for (const std::string &s : seeds) seed_bytes.push_back(ReadFile(s));
    std::mt19937 rng(20261222u);
    const std::string path = std::string(scratch) + "/mutant.hdf";
    for (long i = 0; i < mutants; ++i) {
      if (!WriteFile(path, Mutant(seed_bytes[static_cast<std::size_t>(i) % seed_bytes.size()],
                                  most_changes, rng)))
        break;
      Compare(path, keep, &mutated, &progress);
    }
    unlink(path.c_str());
    rmdir(scratch);
  }
  Show(&progress, true);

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
  const long differing =
      as_is.otherwise + mutated.otherwise + as_is.whole_differing + mutated.whole_differing;
  return differing > 0 ? 1 : 0;
}
