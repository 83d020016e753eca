// Which paths the probe lets through to the library, and what it hands over:
// an open descriptor at the start of the file, the file's size, and its
// first bytes: all of them where the file is remote and small enough.
#include "product/file_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "granule.h"
#include "test_files.h"
#include "test_name.h"

namespace emberly::product {

namespace {

using testfiles::Bytes;

// A literal arrives here through std::string, so it ends before its terminating NUL:
// "\x0e\x03\x13" becomes three bytes, and a NUL written inside a literal would cut the rest off.
Bytes Text(const std::string &text) { return Bytes(text.begin(), text.end()); }

// The table holds only functions; `make` runs in the test body, so each case builds its path in a
// fresh directory that lives until that test ends.
struct Case {
  const char *name;  // also the test's name
  // Makes the path to probe in `dir`.
  std::function<std::string(const granule::TempDir &dir)> make;
  Probe expected;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::string Written(const granule::TempDir &dir, const std::string &name, const Bytes &bytes) {
  testfiles::WriteFile(dir.File(name), bytes);
  return dir.File(name);
}

// symlink() stores the target as text without looking it up, which is what lets DanglingLink point
// at nothing. The link's name is fixed, so a directory takes one link.
std::string Linked(const granule::TempDir &dir, const std::string &target) {
  const std::string link = dir.File("link");
  EXPECT_EQ(symlink(target.c_str(), link.c_str()), 0);
  return link;
}

// A blocking read-only open of a FIFO waits for a writer, and none comes here: a probe that waited
// would hang the test.
std::string Fifo(const granule::TempDir &dir) {
  EXPECT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  return dir.File("fifo");
}

std::string Socket(const granule::TempDir &dir) {
  const std::string path = dir.File("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // copy() adds no NUL; the zeroed address and the byte held back supply it. The path has to fit
  // in what remains, or the name bound would differ from the one returned.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  // bind() is what creates the socket file, so neither listen() nor a peer is needed.
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  close(fd);  // the socket file stays
  return path;
}

const Case kCases[] = {
    {"Hdf4Granule",
     [](const granule::TempDir &d) {
       return Written(d, "g.hdf", testfiles::ReadFile(testfiles::kFiveFires));
     },
     Probe::kProductFile},
    {"LinkToAnHdf4Granule",
     [](const granule::TempDir &d) { return Linked(d, testfiles::kFiveFires); },
     Probe::kProductFile},
    {"NetCdfClassic",
     [](const granule::TempDir &d) { return Written(d, "c.nc", Text("CDF\1...")); },
     Probe::kProductFile},
    {"NetCdf64BitOffsets",
     [](const granule::TempDir &d) { return Written(d, "c.nc", Text("CDF\2...")); },
     Probe::kProductFile},
    {"NetCdf5", [](const granule::TempDir &d) { return Written(d, "c.nc", Text("CDF\5...")); },
     Probe::kNoSignature},
    {"Hdf5File",
     [](const granule::TempDir &d) { return Written(d, "h5", Text("\x89HDF\r\n\x1a\n")); },
     Probe::kNoSignature},
    {"MetadataSidecar",
     [](const granule::TempDir &d) { return Written(d, "g.met", Text("GROUP = INVENTORY\n")); },
     Probe::kNoSignature},
    {"ThreeBytesOfASignature",
     [](const granule::TempDir &d) { return Written(d, "short", Text("\x0e\x03\x13")); },
     Probe::kNoSignature},
    {"EmptyFile", [](const granule::TempDir &d) { return Written(d, "empty", {}); },
     Probe::kNoSignature},
    {"NoSuchPath", [](const granule::TempDir &d) { return d.File("missing.hdf"); },
     Probe::kOpenFailed},
    {"DanglingLink", [](const granule::TempDir &d) { return Linked(d, d.File("gone")); },
     Probe::kOpenFailed},
    {"Directory", [](const granule::TempDir &d) { return d.path(); }, Probe::kNotRegular},
    {"FifoNobodyWrites", [](const granule::TempDir &d) { return Fifo(d); }, Probe::kNotRegular},
    {"LinkToAFifo", [](const granule::TempDir &d) { return Linked(d, Fifo(d)); },
     Probe::kNotRegular},
    {"Socket", [](const granule::TempDir &d) { return Socket(d); }, Probe::kNotRegular},
    {"CharacterDevice", [](const granule::TempDir &) { return std::string("/dev/zero"); },
     Probe::kNotRegular},
};

// The first bytes handed over are the file's.
void ExpectTheHead(const ProbedFile &file, const Bytes &bytes) {
  const uint64_t expected =
      std::min<uint64_t>(bytes.size(), file.remote ? kWholeReadAtOnce : kLocalHead);
  ASSERT_EQ(file.head_length, expected);
  EXPECT_EQ(Bytes(file.head.get(), file.head.get() + file.head_length),
            Bytes(bytes.begin(), bytes.begin() + static_cast<long>(expected)));
}

class FileProbe : public ::testing::TestWithParam<Case> {};

TEST_P(FileProbe, LetsThroughOnlyRegularFilesWithAProductSignature) {
  granule::TempDir dir;
  const std::string path = GetParam().make(dir);
  ProbedFile file;
  file.size = -1;
  ASSERT_EQ(ProbeProductFile(path.c_str(), &file), GetParam().expected);
  if (GetParam().expected != Probe::kProductFile) {
    EXPECT_FALSE(file.fd);
    return;
  }
  struct stat about;
  ASSERT_EQ(stat(path.c_str(), &about), 0);
  EXPECT_EQ(file.size, about.st_size);
  // The descriptor is the file's, read from its first byte.
  char head[4];
  ASSERT_EQ(read(file.fd.get(), head, sizeof head), 4);
  const Bytes bytes = testfiles::ReadFile(path);
  EXPECT_EQ(Bytes(head, head + 4), Bytes(bytes.begin(), bytes.begin() + 4));
  ExpectTheHead(file, bytes);
}

INSTANTIATE_TEST_SUITE_P(Paths, FileProbe, ::testing::ValuesIn(kCases), ByName());

// A granule on a local disk and, where the machine has one, in a tmpfs,
// whose file system has no block device, as a network file system has none:
// there it is read whole with its signature.
TEST(FileProbe, ReadsAllOfASmallRemoteFileWithItsSignature) {
  granule::TempDir local;
  const std::string path = local.File("g.hdf");
  ASSERT_TRUE(granule::Write(path, granule::FireGranule(std::vector<granule::Fire>(3))));
  const Bytes bytes = testfiles::ReadFile(path);
  ASSERT_GT(bytes.size(), kLocalHead);
  std::vector<std::string> paths = {path};
  struct stat shm;
  const std::string remote = "/dev/shm/emberly-probe-" + std::to_string(getpid()) + ".hdf";
  if (stat("/dev/shm", &shm) == 0 && major(shm.st_dev) == 0) {
    testfiles::WriteFile(remote, bytes);
    paths.push_back(remote);
  }
  for (const std::string &p : paths) {
    SCOPED_TRACE(p);
    ProbedFile file;
    ASSERT_EQ(ProbeProductFile(p.c_str(), &file), Probe::kProductFile);
    EXPECT_EQ(file.remote, p == remote);
    ExpectTheHead(file, bytes);
    EXPECT_EQ(file.head_length, file.remote ? bytes.size() : kLocalHead);
  }
  unlink(remote.c_str());
}

// A granule on which another process holds a lease (a file server, a
// synchronising tool) is that process's to give up when asked, as it does
// at once here: the probe asks and waits, it does not take the file for one
// that cannot be opened.
int leased_fd = -1;

// A handler receives only the signal number, so the descriptor comes from the global. Dropping the
// lease is what lets the waiting open go on.
void GiveUpTheLease(int) { fcntl(leased_fd, F_SETLEASE, F_UNLCK); }

TEST(FileProbe, WaitsForALeaseToBeGivenUp) {
  granule::TempDir dir;
  const std::string path = Written(dir, "g.hdf", testfiles::ReadFile(testfiles::kFiveFires));
  // The flags stay zero, so SA_RESTART is off: a call that this signal interrupts can fail with
  // EINTR instead of resuming.
  struct sigaction give_up {};
  give_up.sa_handler = GiveUpTheLease;
  sigemptyset(&give_up.sa_mask);
  struct sigaction before {};
  // The handler has to be in place before the lease is taken, because SIGIO's default action ends
  // the process.
  ASSERT_EQ(sigaction(SIGIO, &give_up, &before), 0);
  leased_fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(leased_fd, 0);
  // A write lease conflicts even with an open for reading, which a read lease would allow without
  // any signal.
  if (fcntl(leased_fd, F_SETLEASE, F_WRLCK) != 0) {
    close(leased_fd);
    sigaction(SIGIO, &before, nullptr);
    GTEST_SKIP() << "no leases on " << dir.path();
  }
  ProbedFile file;
  // EXPECT rather than ASSERT, so that a failure still reaches the clean-up below.
  EXPECT_EQ(ProbeProductFile(path.c_str(), &file), Probe::kProductFile);
  // Closing drops a lease still held, so it comes before SIGIO gets its former action back.
  close(leased_fd);
  sigaction(SIGIO, &before, nullptr);
}

}  // namespace

}  // namespace emberly::product
