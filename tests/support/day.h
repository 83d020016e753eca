// The granules of one benchmark day of one satellite: 288 five-minute
// granules with a seeded, skewed distribution of fire counts (about 40% with
// none, most under a few hundred, a few of 2,000 to 20,000), and one more
// granule with 100,000 fires. The same day comes in two structures:
//
// - compact: what the fire columns need around them, two deflate-compressed
//   1354-sample swath arrays of about 2030 lines, the 26 "FP_*" columns on
//   one unlimited dimension, 28 global attributes with metadata texts of 16
//   and 3 KB;
// - product: the structure of a real Collection 6 granule, 30 datasets: the
//   two swath arrays chunked and compressed in about 400 chunks in all,
//   "CMG_day" (n x 8), 27 "FP_*" columns on the unlimited dimension
//   "number_of_active_fires", which have no data element at all in a granule
//   without fires; 32 global attributes. Laid out as the library lays out a
//   file it creates with its defaults: 1,070 to 1,160 data descriptors in
//   about 70 blocks of 16 spread through the file, and the large granule's
//   columns in the library's default linked blocks (about 42,000 of them).
//
// Granule i of either day holds the same fires.
//
// Beside the day, written only on request: one granule of 1,000,000 fires in
// the product structure, each column in one linked block as in the day's
// five-minute granules (the library cannot write that many fires in its
// default blocks), to show how much one worker holds of a file whose lines
// wait for their turn.
#pragma once

#include <string>

#include "granule.h"

namespace day {

// Granules 0 to kDayGranules - 1 are the day's five-minute granules; granule
// kDayGranules is the one with 100,000 fires.
constexpr int kDayGranules = 288;
// The granule of 1,000,000 fires, which is not one of the day's.
constexpr int kMillionGranule = kDayGranules + 1;

enum class Structure { kCompact, kProduct };

// The file name of granule `index`, as the archive names it.
std::string GranuleName(int index);

// Granule `index` (0 to kDayGranules, or kMillionGranule) in `structure`.
granule::Granule DayGranule(int index, Structure structure);

}  // namespace day
