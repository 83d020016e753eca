// The committed test granules, byte-level copies of them, and the tool's own
// error lines picked out of what a sanitizer build also writes.
#include "test_files.h"

#include <fstream>
#include <iterator>

namespace testfiles {

// A file that can't be opened gives an empty vector, not an error.
Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &path, const Bytes &bytes) {
  // The temporary stream is flushed and closed at the end of this statement, so a tool started
  // next finds the bytes written out.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
}

std::string DataFile(const std::string &name) {
  return std::string(EMBERLY_TEST_DATA) + "/" + name;
}

const std::string kFiveFires = DataFile("five-fires.hdf");
const std::string kFiveFiresLines =
    "-10.500,20.250,310.5,4.8,2.0,50,0.0\n"
    "-9.500,19.250,311.5,2.7,1.6,51,1.5\n"
    "-8.500,18.250,312.5,1.9,1.3,52,3.0\n"
    "-7.500,17.250,313.5,1.5,1.2,53,4.5\n"
    "-6.500,16.250,314.5,1.3,1.1,54,6.0\n";

Bytes CrashingFiveFires() {
  Bytes bytes = ReadFile(kFiveFires);
  // at() throws if the granule is missing or too short, instead of writing out of bounds.
  bytes.at(54) = static_cast<char>(128);
  return bytes;
}

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(EMBERLY_SANITIZED)
  return true;
#else
  return false;
#endif
}

bool ReportInProjectCode(const std::string &err) {
  if (err.find("runtime error:") != std::string::npos) return true;  // only ours is instrumented
  if (err.find("ERROR: LeakSanitizer") != std::string::npos) return true;  // library's suppressed
  // Looks at the innermost frame of each stack: project code further up, merely calling into the
  // library, doesn't count.
  for (std::size_t at = err.find("    #0 "); at != std::string::npos;
       at = err.find("    #0 ", at + 1)) {
    const std::string frame = err.substr(at, err.find('\n', at) - at);
    if (frame.find(EMBERLY_SOURCE_DIR "/src/") != std::string::npos) return true;
  }
  return false;
}

std::string ErrorLines(const std::string &err) {
  std::string kept;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    // An unterminated last line is kept whole: for "Error x", size 7, end becomes 6, substr takes
    // 7 characters and start becomes 7, ending the loop.
    if (end == std::string::npos) end = err.size() - 1;
    const std::string line = err.substr(start, end + 1 - start);
    // rfind from position 0 can match only at the line's start.
    if (line.rfind("Error ", 0) == 0) kept += line;
    start = end + 1;
  }
  return kept;
}

// An ordinary build filters nothing, so unexpected text still fails a test's comparison.
std::string ToolErrors(const std::string &err) { return Sanitized() ? ErrorLines(err) : err; }

}  // namespace testfiles
