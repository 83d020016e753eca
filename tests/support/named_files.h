// The files the tests of the command line and its workers name: good
// granules, one large one, paths that are no granule, and granules that
// crash, abort, spoil or hang the HDF4 library, all in a folder of their own.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "granule.h"

namespace named {

// Lines far beyond what a pipe holds, and beyond the 1 MiB in which a
// worker's lines wait for their turn.
constexpr int kBigFires = 40000;

// The granules "g0", "g1", ... that Files makes when asked: each of a few
// fires of its own, so that lines out of order show.
constexpr int kMostDistinct = 64;

// "G" a good granule of five fires, "big" one of kBigFires, "g0".."gN" small
// granules each with fires of its own; "crash" one that crashes the library,
// "aborts" one on which a failed assertion aborts it, "loops" one on which it
// loops, "spoils" one after which the library fails on the next good file,
// "cut" a granule cut short; "missing" a path that does not exist, "sidecar"
// a text file beside the granules, which a worker turns away, "folder" a
// folder and "fifo" a FIFO nobody writes.
class Files {
 public:
  explicit Files(granule::Reach reach = granule::Reach::kOwner, int distinct = 0);

  std::string Path(const std::string &name) const { return paths_.at(name); }
  const granule::TempDir &dir() const { return dir_; }

  std::vector<std::string> Args(const std::vector<std::string> &names) const;

  // The listing of the named files, one after another; "big" by its lines'
  // beginnings only.
  bool IsListingOf(const std::string &out, const std::vector<std::string> &names) const;

  // The error line of a named file; "write", "no worker", "no library" and
  // "lines lost" the tool's other lines.
  std::string ErrorLine(const std::string &name) const;

 private:
  granule::TempDir dir_;
  std::map<std::string, std::string> paths_;
  std::map<std::string, std::string> lines_;
  std::vector<std::string> big_prefixes_;
};

}  // namespace named
