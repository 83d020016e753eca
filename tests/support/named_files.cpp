// The files the tests of the command line and its workers name.
#include "named_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "printf_line.h"
#include "test_files.h"

namespace named {

// Fills a temporary folder with one entry per short name and later judges the tool's output
// against them. The constructor records each path under its name, and for the good granules also
// the expected lines, or just their beginnings for the big one. The const methods then only look
// names up, so a name that was not set up throws from the map instead of passing quietly.
Files::Files(granule::Reach reach, int distinct) : dir_(reach) {
  paths_["G"] = dir_.File("five-fires.hdf");
  testfiles::WriteFile(paths_["G"], testfiles::ReadFile(testfiles::kFiveFires));
  lines_["G"] = testfiles::kFiveFiresLines;
  std::vector<granule::Fire> fires;
  // Latitude and longitude follow the index, so each line's beginning differs and a lost or
  // swapped line shows. Fire 1500 has sample 1500 % 1354 = 146 and begins "1.500,-3.000,300.5,".
  for (int i = 0; i < kBigFires; ++i) {
    const float f = static_cast<float>(i);
    fires.push_back({f * 0.001f, -f * 0.002f, 300.5f, static_cast<int16_t>(i % 1354), 80, 1.5f});
    char line[128];
    std::snprintf(line, sizeof line, "%.3f,%.3f,300.5,", f * 0.001f, -f * 0.002f);
    big_prefixes_.push_back(line);
  }
  std::string error;
  paths_["big"] = dir_.File("big.hdf");
  EXPECT_TRUE(granule::Write(paths_["big"], granule::FireGranule(fires), &error)) << error;
  // A larger request is capped, not refused. Granule g5 gets 1 + 5 % 4 = 2 fires, at latitudes 5
  // and 5.25.
  for (int g = 0; g < distinct && g < kMostDistinct; ++g) {
    std::vector<granule::Fire> own;
    for (int j = 0; j < 1 + g % 4; ++j)
      own.push_back({static_cast<float>(g) + j * 0.25f, -static_cast<float>(j), 310.5f,
                     static_cast<int16_t>(100 + g), static_cast<uint8_t>(g), 2.5f});
    const std::string name = "g" + std::to_string(g);
    paths_[name] = dir_.File(name + ".hdf");
    EXPECT_TRUE(granule::Write(paths_[name], granule::FireGranule(own), &error)) << error;
    for (const granule::Fire &f : own) lines_[name] += PrintfLine(f);
  }
  paths_["crash"] = dir_.File("crash.hdf");
  testfiles::WriteFile(paths_["crash"], testfiles::CrashingFiveFires());
  paths_["aborts"] = dir_.File("aborts.hdf");
  testfiles::Bytes aborting = testfiles::ReadFile(testfiles::kFiveFires);
  // One changed byte in a good granule; the position holds for this fixture only, and at() throws
  // if the file is shorter.
  aborting.at(1894) = 71;
  testfiles::WriteFile(paths_["aborts"], aborting);
  paths_["loops"] = dir_.File("loops-the-library.hdf");
  testfiles::WriteFile(paths_["loops"],
                       testfiles::ReadFile(testfiles::DataFile("loops-the-library.hdf")));
  paths_["spoils"] = dir_.File("spoils-the-next-file.hdf");
  testfiles::WriteFile(paths_["spoils"],
                       testfiles::ReadFile(testfiles::DataFile("spoils-the-next-file.hdf")));
  paths_["cut"] = dir_.File("cut.hdf");
  testfiles::Bytes cut = testfiles::ReadFile(testfiles::kFiveFires);
  cut.resize(cut.size() / 2);
  testfiles::WriteFile(paths_["cut"], cut);
  // Only the path is recorded; no file is created there.
  paths_["missing"] = dir_.File("missing.hdf");
  paths_["sidecar"] = dir_.File("granule.hdf.xml");
  testfiles::WriteFile(paths_["sidecar"], {'<', '?', 'x', 'm', 'l', '?', '>', '\n'});
  paths_["folder"] = dir_.File("folder.hdf");
  EXPECT_EQ(mkdir(paths_["folder"].c_str(), 0755), 0);
  paths_["fifo"] = dir_.File("fifo.hdf");
  // Opening a FIFO for reading normally blocks until a writer comes, so a tool that simply opened
  // this path would hang.
  EXPECT_EQ(mkfifo(paths_["fifo"].c_str(), 0644), 0);
}

std::vector<std::string> Files::Args(const std::vector<std::string> &names) const {
  std::vector<std::string> args;
  for (const std::string &n : names) args.push_back(Path(n));
  return args;
}

// A cursor moves through the output, so the names must come in the order listed, and a repeated
// name needs its lines again. Names without expected lines, such as "crash", throw.
bool Files::IsListingOf(const std::string &out, const std::vector<std::string> &names) const {
  std::size_t at = 0;
  for (const std::string &n : names) {
    if (n != "big") {
      if (out.compare(at, lines_.at(n).size(), lines_.at(n)) != 0) return false;
      at += lines_.at(n).size();
      continue;
    }
    for (const std::string &prefix : big_prefixes_) {
      if (out.compare(at, prefix.size(), prefix) != 0) return false;
      // The rest of a big line is skipped unchecked, but its newline must be there: a line cut off
      // at the end fails.
      at = out.find('\n', at);
      if (at == std::string::npos) return false;
      ++at;
    }
  }
  // Anything left over fails too; with no names, only empty output matches.
  return at == out.size();
}

// The four fixed names are tested first, since they have no path to look up.
std::string Files::ErrorLine(const std::string &name) const {
  if (name == "write") return "Error writing standard output.\n";
  if (name == "no worker") return "Error starting a worker process.\n";
  if (name == "no library") return "Error loading the HDF4 library.\n";
  if (name == "lines lost")
    return "Error listing files: a worker process was killed; the output is incomplete.\n";
  return "Error reading file \"" + Path(name) + "\".\n";
}

}  // namespace named
