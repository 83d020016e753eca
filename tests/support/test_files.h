// The committed test granules, byte-level copies of them, and the tool's own
// error lines picked out of what a sanitizer build also writes.
#pragma once

#include <string>
#include <vector>

namespace testfiles {

using Bytes = std::vector<char>;

Bytes ReadFile(const std::string &path);
void WriteFile(const std::string &path, const Bytes &bytes);

// A file of tests/data.
std::string DataFile(const std::string &name);

// A small real granule with five fires, and its listing. Committed, since the
// library does not write byte-identical files twice and the damaging patches
// of the tests are offsets into exactly these bytes.
extern const std::string kFiveFires;
extern const std::string kFiveFiresLines;

// One byte of five-fires.hdf changed so that the HDF4 library dies of a
// segmentation fault while it opens the file.
Bytes CrashingFiveFires();

// Whether this is a sanitizer build, whose workers keep standard error.
bool Sanitized();

// A sanitizer report about the project's own code, as opposed to the reports
// of a crash inside the (uninstrumented) library, which sanitizer builds let
// through with the library's other dying words.
bool ReportInProjectCode(const std::string &err);

// Only the tool's own error lines.
std::string ErrorLines(const std::string &err);

// What the tool itself wrote on standard error: all of it, or in a sanitizer
// build, whose workers keep standard error, only its error lines.
std::string ToolErrors(const std::string &err);

}  // namespace testfiles
