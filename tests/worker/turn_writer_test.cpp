// The turn writer over real pipes and files: a piece goes out whole and once,
// however its worker's writes split it, and only once all of it has come;
// what has come of a piece is taken out of the pipe, so that the wait for the
// rest sleeps; the end of a file's lines, a cut, another file's frame, an
// output that refuses; splice() where the output takes it, write() where not.
#include "worker/turn_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "system/owned_fd.h"
#include "system/whole_io.h"
#include "test_name.h"
#include "worker/frames.h"

namespace emberly::worker {

// Found by GoogleTest beside TurnWrite, for readable failures.
void PrintTo(TurnWrite w, std::ostream *os) {
  static const char *const kNames[] = {"kWritten", "kNothingWhole", "kDone",
                                       "kCut",     "kGarbled",      "kOutputFailed"};
  *os << kNames[static_cast<int>(w)];
}

namespace {

using system::OwnedFd;

constexpr int32_t kFile = 3;
constexpr char kLines[] = "12.5,-3.25,1\n12.75,-3.5,2\n13.0,-3.75,3\n";
constexpr std::size_t kLinesSize = sizeof kLines - 1;

struct Pipe {
  OwnedFd read;
  OwnedFd write;
};

// A pipe whose reading end is non-blocking, as the runner holds a worker's
// lines pipe and as a test reads what came out.
Pipe MakePipe() {
  int ends[2] = {-1, -1};
  EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
  Pipe p{OwnedFd(ends[0]), OwnedFd(ends[1])};
  fcntl(p.read.get(), F_SETFL, O_NONBLOCK);
  return p;
}

std::string Header(int32_t file, std::size_t length) {
  char bytes[kFrameHeaderSize];
  PutFrameHeader({file, static_cast<uint32_t>(length)}, bytes);
  return std::string(bytes, sizeof bytes);
}

std::string Piece(int32_t file, const std::string &lines) {
  return Header(file, lines.size()) + lines;
}

void Put(int fd, const std::string &bytes) {
  ASSERT_TRUE(system::WriteAll(fd, bytes.data(), bytes.size()));
}

// What can be read from the non-blocking `fd` now.
std::string Drained(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

bool Readable(int fd) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

// A regular file of the test's own, gone when its owner goes.
struct ScratchFile {
  std::string path;
  OwnedFd fd;
  ~ScratchFile() {
    if (!path.empty()) unlink(path.c_str());
  }
};

void OpenScratch(int flags, ScratchFile *file) {
  std::string path = ::testing::TempDir() + "turn_writer_XXXXXX";
  const int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  file->path = path;
  close(fd);
  file->fd.reset(open(path.c_str(), O_WRONLY | O_CLOEXEC | flags));
  ASSERT_TRUE(file->fd);
}

std::string Contents(const std::string &path) {
  std::string out;
  const OwnedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char buffer[65536];
  for (ssize_t n; (n = read(fd.get(), buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// One piece as a worker's writes split it: the bytes of each write in turn.
struct Split {
  const char *name;               // also the test's name
  std::vector<std::size_t> cuts;  // offsets into header and lines where a write ends
};

void PrintTo(const Split &s, std::ostream *os) { *os << s.name; }

// clang-format off
const Split kSplits[] = {
    {"OneWrite",                {}},
    {"HeaderAloneThenLines",    {kFrameHeaderSize}},
    {"HeaderInTwo",             {3, kFrameHeaderSize}},
    {"LinesInThree",            {kFrameHeaderSize, kFrameHeaderSize + 5, kFrameHeaderSize + 20}},
    {"HeaderAndPartOfTheLines", {kFrameHeaderSize + 1}},
    {"LastByteLast",            {kFrameHeaderSize + kLinesSize - 1}},
};
// clang-format on

class PieceSplit : public ::testing::TestWithParam<Split> {};

// Until the last write, nothing is written and the pipe holds nothing to
// wake a wait; then the piece goes out whole, once.
TEST_P(PieceSplit, GoesOutWholeOnceAllOfItHasCome) {
  const std::string piece = Piece(kFile, kLines);
  Pipe lines = MakePipe();
  Pipe out = MakePipe();
  TurnWriter writer;
  std::size_t from = 0;
  for (const std::size_t cut : GetParam().cuts) {
    Put(lines.write.get(), piece.substr(from, cut - from));
    from = cut;
    EXPECT_EQ(WriteTurnPiece(&writer, lines.read.get(), out.write.get(), kFile),
              TurnWrite::kNothingWhole)
        << "after " << cut << " bytes";
    EXPECT_EQ(Drained(out.read.get()), "");
    // What came was taken out: a poll for the rest sleeps until it comes.
    EXPECT_FALSE(Readable(lines.read.get())) << "after " << cut << " bytes";
  }
  Put(lines.write.get(), piece.substr(from));
  EXPECT_EQ(WriteTurnPiece(&writer, lines.read.get(), out.write.get(), kFile), TurnWrite::kWritten);
  EXPECT_EQ(Drained(out.read.get()), kLines);
  EXPECT_EQ(WriteTurnPiece(&writer, lines.read.get(), out.write.get(), kFile),
            TurnWrite::kNothingWhole);
  EXPECT_EQ(Drained(out.read.get()), "");
}

INSTANTIATE_TEST_SUITE_P(Splits, PieceSplit, ::testing::ValuesIn(kSplits), ByName());

// Each call writes one piece; the empty header ends the file's lines.
TEST(TurnWriter, WritesAPieceACallUntilTheEnd) {
  Pipe lines = MakePipe();
  Pipe out = MakePipe();
  Put(lines.write.get(), Piece(kFile, "a\n") + Piece(kFile, "b\nc\n") + Header(kFile, 0));
  TurnWriter writer;
  EXPECT_EQ(WriteTurnPiece(&writer, lines.read.get(), out.write.get(), kFile), TurnWrite::kWritten);
  EXPECT_EQ(Drained(out.read.get()), "a\n");
  EXPECT_EQ(WriteTurnPiece(&writer, lines.read.get(), out.write.get(), kFile), TurnWrite::kWritten);
  EXPECT_EQ(Drained(out.read.get()), "b\nc\n");
  EXPECT_EQ(WriteTurnPiece(&writer, lines.read.get(), out.write.get(), kFile), TurnWrite::kDone);
  EXPECT_EQ(Drained(out.read.get()), "");
}

// Only a worker gone wrong sends another file's lines in this one's turn.
TEST(TurnWriter, TakesAnotherFilesFrameForGarbled) {
  Pipe lines = MakePipe();
  Pipe out = MakePipe();
  Put(lines.write.get(), Piece(kFile + 1, kLines));
  TurnWriter writer;
  EXPECT_EQ(WriteTurnPiece(&writer, lines.read.get(), out.write.get(), kFile), TurnWrite::kGarbled);
  EXPECT_EQ(Drained(out.read.get()), "");
}

// What a worker had sent when its end closed the pipe, before the file's
// last piece.
struct Cut {
  const char *name;  // also the test's name
  std::string sent;
  const char *written;  // before the cut is seen
};

void PrintTo(const Cut &c, std::ostream *os) { *os << c.name; }

const Cut kCuts[] = {
    {"Nothing", "", ""},
    {"PartOfAHeader", Header(kFile, kLinesSize).substr(0, 5), ""},
    {"AHeader", Header(kFile, kLinesSize), ""},
    {"PartOfThePiece", Piece(kFile, kLines).substr(0, 30), ""},
    {"AWholePieceAndPartOfTheNext", Piece(kFile, "a\n") + Piece(kFile, kLines).substr(0, 20),
     "a\n"},
};

class LinesCut : public ::testing::TestWithParam<Cut> {};

// No part of a line goes out; and once forgotten, the cut leaves nothing for
// the next file's turn.
TEST_P(LinesCut, LeaveNoPartOfALine) {
  const Cut &c = GetParam();
  Pipe lines = MakePipe();
  Pipe out = MakePipe();
  TurnWriter writer;
  const std::size_t half = c.sent.size() / 2;
  Put(lines.write.get(), c.sent.substr(0, half));
  // Some of it taken in hand before the rest comes, as the turn sees it.
  TurnWrite first = WriteTurnPiece(&writer, lines.read.get(), out.write.get(), kFile);
  Put(lines.write.get(), c.sent.substr(half));
  lines.write.reset();
  TurnWrite got = first;
  for (int calls = 0; calls < 4 && (got == TurnWrite::kWritten || got == TurnWrite::kNothingWhole);
       ++calls)
    got = WriteTurnPiece(&writer, lines.read.get(), out.write.get(), kFile);
  EXPECT_EQ(got, TurnWrite::kCut);
  EXPECT_EQ(Drained(out.read.get()), c.written);

  ResetTurnWriter(&writer);
  Pipe next = MakePipe();
  Put(next.write.get(), Piece(kFile + 1, "z\n"));
  EXPECT_EQ(WriteTurnPiece(&writer, next.read.get(), out.write.get(), kFile + 1),
            TurnWrite::kWritten);
  EXPECT_EQ(Drained(out.read.get()), "z\n");
}

INSTANTIATE_TEST_SUITE_P(Cuts, LinesCut, ::testing::ValuesIn(kCuts), ByName());

// A worker that sends the rest of its last piece and ends before the turn
// looks again cut nothing: the pipe holds all of the piece.
TEST(TurnWriter, WritesTheRestThatCameWithTheWorkersEnd) {
  Pipe lines = MakePipe();
  Pipe out = MakePipe();
  const std::string piece = Piece(kFile, kLines);
  Put(lines.write.get(), piece.substr(0, 20));
  TurnWriter writer;
  ASSERT_EQ(WriteTurnPiece(&writer, lines.read.get(), out.write.get(), kFile),
            TurnWrite::kNothingWhole);
  Put(lines.write.get(), piece.substr(20) + Header(kFile, 0));
  lines.write.reset();
  EXPECT_EQ(WriteTurnPiece(&writer, lines.read.get(), out.write.get(), kFile), TurnWrite::kWritten);
  EXPECT_EQ(WriteTurnPiece(&writer, lines.read.get(), out.write.get(), kFile), TurnWrite::kDone);
  EXPECT_EQ(Drained(out.read.get()), kLines);
}

// SIGPIPE ignored, as a test may; the runner's process would die of it,
// as any filter does whose reader went away.
struct SigpipeIgnored {
  struct sigaction before {};
  SigpipeIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
  }
  ~SigpipeIgnored() { sigaction(SIGPIPE, &before, nullptr); }
};

// An output whose reader is gone: a piece wholly in the pipe (moved by
// splice, then by write) and one taken in hand in part (written from there).
TEST(TurnWriter, SaysWhenTheOutputRefuses) {
  const SigpipeIgnored ignored;
  for (const bool in_part : {false, true}) {
    SCOPED_TRACE(in_part ? "taken in part" : "wholly in the pipe");
    Pipe lines = MakePipe();
    Pipe out = MakePipe();
    out.read.reset();
    const std::string piece = Piece(kFile, kLines);
    TurnWriter writer;
    if (in_part) {
      Put(lines.write.get(), piece.substr(0, 20));
      ASSERT_EQ(WriteTurnPiece(&writer, lines.read.get(), out.write.get(), kFile),
                TurnWrite::kNothingWhole);
      Put(lines.write.get(), piece.substr(20));
    } else {
      Put(lines.write.get(), piece);
    }
    EXPECT_EQ(WriteTurnPiece(&writer, lines.read.get(), out.write.get(), kFile),
              TurnWrite::kOutputFailed);
  }
}

// Where the output goes, and whether splice() keeps taking it there.
struct Output {
  const char *name;  // also the test's name
  bool file;         // a regular file, else a pipe
  int flags;         // the file's, beside O_WRONLY
  bool splices;
};

void PrintTo(const Output &o, std::ostream *os) { *os << o.name; }

const Output kOutputs[] = {
    {"APipe", false, 0, true},
    {"ARegularFile", true, 0, true},
    // Linux refuses splice into a file opened to append.
    {"AFileOpenedToAppend", true, O_APPEND, false},
};

class TurnOutput : public ::testing::TestWithParam<Output> {};

// A piece larger than the write() fallback's buffer, then a small one, both
// whole in the pipe: the same bytes come out whichever way they went.
TEST_P(TurnOutput, TakesEachPieceWhole) {
  const Output &o = GetParam();
  std::string large;
  for (int i = 0; large.size() < 200 * 1024; ++i) large += std::to_string(i) + ",1.5,-2.25\n";
  Pipe lines = MakePipe();
  ASSERT_GE(fcntl(lines.write.get(), F_SETPIPE_SZ, 512 * 1024), 512 * 1024);
  Put(lines.write.get(), Piece(kFile, large) + Piece(kFile, kLines) + Header(kFile, 0));
  Pipe out_pipe;
  ScratchFile out_file;
  if (o.file) {
    OpenScratch(o.flags, &out_file);
  } else {
    out_pipe = MakePipe();
    ASSERT_GE(fcntl(out_pipe.write.get(), F_SETPIPE_SZ, 512 * 1024), 512 * 1024);
  }
  const int out = o.file ? out_file.fd.get() : out_pipe.write.get();
  TurnWriter writer;
  EXPECT_EQ(WriteTurnPiece(&writer, lines.read.get(), out, kFile), TurnWrite::kWritten);
  EXPECT_EQ(WriteTurnPiece(&writer, lines.read.get(), out, kFile), TurnWrite::kWritten);
  EXPECT_EQ(WriteTurnPiece(&writer, lines.read.get(), out, kFile), TurnWrite::kDone);
  EXPECT_EQ(writer.splice_works, o.splices);
  const std::string written = o.file ? Contents(out_file.path) : Drained(out_pipe.read.get());
  EXPECT_TRUE(written == large + kLines) << written.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Outputs, TurnOutput, ::testing::ValuesIn(kOutputs), ByName());

// A piece longer than the pipe holds comes in many reads while its worker
// writes on: it is gathered in hand and goes out whole, once.
TEST(TurnWriter, GathersAPieceLongerThanThePipe) {
  std::string lines_of_piece;
  for (int i = 0; lines_of_piece.size() < 300 * 1024; ++i)
    lines_of_piece += std::to_string(i) + ",0.5,0.25\n";
  const std::string piece = Piece(kFile, lines_of_piece);
  Pipe lines = MakePipe();
  Pipe out = MakePipe();
  ASSERT_GE(fcntl(out.write.get(), F_SETPIPE_SZ, 512 * 1024), 512 * 1024);
  std::thread worker([&] {
    // In pipe-sized writes, as a blocking writev() would go out.
    for (std::size_t at = 0; at < piece.size(); at += 16 * 1024)
      Put(lines.write.get(), piece.substr(at, 16 * 1024));
  });
  TurnWriter writer;
  TurnWrite got = TurnWrite::kNothingWhole;
  int waits = 0;
  while (got == TurnWrite::kNothingWhole && waits < 10000) {
    got = WriteTurnPiece(&writer, lines.read.get(), out.write.get(), kFile);
    if (got != TurnWrite::kNothingWhole) break;
    EXPECT_EQ(Drained(out.read.get()), "");
    pollfd p = {lines.read.get(), POLLIN, -1};
    poll(&p, 1, 5000);
    ++waits;
  }
  worker.join();
  EXPECT_EQ(got, TurnWrite::kWritten);
  EXPECT_TRUE(Drained(out.read.get()) == lines_of_piece);
}

}  // namespace

}  // namespace emberly::worker
