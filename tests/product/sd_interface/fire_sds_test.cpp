// The fire-pixel count and the validated dataset reads, on files that
// provoke each result a file can cause.
#include "product/sd_interface/fire_sds.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "granule.h"
#include "product/sd_interface/guards.h"

namespace emberly::product::sd_interface {

namespace {

using granule::Column;
using granule::Granule;

// Writes `g` and opens it for reading; the guard closes it.
class OpenGranule {
 public:
  // A failed write or open is only recorded here, because GoogleTest's ASSERT macros cannot return
  // from a constructor; the test goes on with whatever identifier SDstart gave.
  explicit OpenGranule(const Granule &g) {
    std::string error;
    EXPECT_TRUE(granule::Write(dir_.File("g.hdf"), g, &error)) << error;
    file_ = std::make_unique<SdFileGuard>(SDstart(dir_.File("g.hdf").c_str(), DFACC_READ));
    EXPECT_NE(file_->get(), FAIL);
  }
  int32 id() const { return file_->get(); }

 private:
  // Declared before file_, so it is destroyed after it: the guard goes first, while the directory
  // object still exists.
  granule::TempDir dir_;
  std::unique_ptr<SdFileGuard> file_;
};

const std::vector<granule::Fire> kThreeFires(3);

struct CountCase {
  const char *what;
  std::function<void(Granule &)> change;
  int code;
  // The three fires of the starting granule give 3; a case that expects another count must differ
  // from 3 to prove anything.
  int32 count;  // expected in count_out; -1 when it must stay untouched
};

TEST(GetNumFires, FindsTheCountUnderEitherNameAndWhateverItsShape) {
  const CountCase cases[] = {
      {"FP_line", [](Granule &) {}, kCountOk, 3},
      {"only the plain name", [](Granule &g) { g.Find("FP_line")->name = "line"; }, kCountOk, 3},
      {"both names, FP_line wins",
       [](Granule &g) {
         // Five values against the three of FP_line, so the count itself tells which dataset was
         // used.
         g.Put(Column<int16>("line", DFNT_INT16, {1, 2, 3, 4, 5}, false));
       },
       kCountOk, 3},
      {"two-dimensional FP_line",
       [](Granule &g) {
         // The count is the first dimension, 7, and not the 14 elements; the floating-point type
         // does not matter either.
         g.Put(granule::Array("FP_line", DFNT_FLOAT64, {7, 2}));
       },
       kCountOk, 7},
      {"no fires", [](Granule &g) { g = granule::FireGranule({}); }, kCountOk, 0},
      {"neither name", [](Granule &g) { g.Remove("FP_line"); }, kCountNoDataset, -1},
      // A dataset of rank 0 has no first dimension, whatever its value.
      {"scalar FP_line",
       [](Granule &g) { g.Put(granule::Scalar<int16>("FP_line", DFNT_INT16, 3)); },
       kCountInfoFailed, -1},
      {"scalar line",
       [](Granule &g) {
         // FP_line has to go first, or the lookup would stop there and never reach the plain name.
         g.Remove("FP_line");
         g.Put(granule::Scalar<int16>("line", DFNT_INT16, 3));
       },
       kCountInfoFailed, -1},
      {"scalar FP_line beside a line, which is not tried",
       [](Granule &g) {
         // If the plain name were tried after the scalar fails, its three values would give
         // kCountOk and 3. The expected error pins that line stands in only for an FP_line that is
         // absent.
         g.Put(granule::Scalar<int16>("FP_line", DFNT_INT16, 3));
         g.Put(Column<int16>("line", DFNT_INT16, {1, 2, 3}, false));
       },
       kCountInfoFailed, -1},
  };
  for (const CountCase &c : cases) {
    Granule g = granule::FireGranule(kThreeFires);
    c.change(g);
    OpenGranule file(g);
    // An error that still stored a count would replace this -1 and fail the second check.
    int32 count = -1;
    EXPECT_EQ(get_num_fires(file.id(), &count), c.code) << c.what;
    EXPECT_EQ(count, c.count) << c.what;
  }
}

struct ReadCase {
  const char *what;
  Granule granule;
  int32 expected_count;
  int32 expected_type;
  int code;
};

// The cases fix the order of the checks by being wrong in more than one way or right in all but
// one: four doubles asked as three FLOAT32 values must report the length, while three doubles get
// past the length and report the type.
TEST(ReadSDS, RefusesWrongRankThenLengthThenTypeAndTouchesNothing) {
  auto with = [](granule::Dataset d) {
    Granule g = granule::FireGranule(kThreeFires);
    g.Put(std::move(d));
    return g;
  };
  const ReadCase cases[] = {
      {"no such dataset", granule::FireGranule(kThreeFires), 3, DFNT_FLOAT32, kReadNoDataset},
      {"two-dimensional, first dimension matches",
       with(granule::Array("latitude", DFNT_FLOAT32, {3, 2})), 3, DFNT_FLOAT32, kReadBadRank},
      {"length and type both wrong",
       with(Column<double>("latitude", DFNT_FLOAT64, {1, 2, 3, 4}, false)), 3, DFNT_FLOAT32,
       kReadBadLength},
      {"FLOAT64 of the right length",
       with(Column<double>("latitude", DFNT_FLOAT64, {1, 2, 3}, false)), 3, DFNT_FLOAT32,
       kReadBadType},
      {"signed bytes asked as unsigned", with(Column<int8>("latitude", DFNT_INT8, {1, 2, 3})), 3,
       DFNT_UINT8, kReadBadType},
      {"scalar of the type, asked for one value",
       with(granule::Scalar<float32>("latitude", DFNT_FLOAT32, 1.5f)), 1, DFNT_FLOAT32,
       kReadBadRank},
  };
  for (const ReadCase &c : cases) {
    OpenGranule file(c.granule);
    // Larger than any dataset the cases put under this name (the largest is four doubles, 32
    // bytes), so a read that should have been refused shows up as changed bytes instead of running
    // past the buffer.
    std::vector<uint8_t> destination(64, 0xAB);
    EXPECT_EQ(ReadSDS(file.id(), "latitude", c.expected_count, c.expected_type, destination.data()),
              c.code)
        << c.what;
    EXPECT_EQ(destination, std::vector<uint8_t>(64, 0xAB)) << c.what;
  }
}

TEST(ReadSDS, ReadsAWholeColumnOnTheUnlimitedDimension) {
  Granule g = granule::FireGranule(kThreeFires);
  g.Put(Column<float32>("FP_power", DFNT_FLOAT32, {1.5f, -2.25f, 1e30f}));
  OpenGranule file(g);
  float32 power[3] = {0, 0, 0};
  ASSERT_EQ(ReadSDS(file.id(), "FP_power", 3, DFNT_FLOAT32, power), kReadOk);
  EXPECT_EQ(power[0], 1.5f);
  EXPECT_EQ(power[1], -2.25f);
  EXPECT_EQ(power[2], 1e30f);
}

TEST(ReadSDS, AnEmptyColumnIsReadWithoutAskingTheLibraryForZeroElements) {
  OpenGranule file(granule::FireGranule({}));
  // A real float with a known value, so that a stray write would be seen.
  float32 nothing = 7;
  EXPECT_EQ(ReadSDS(file.id(), "FP_power", 0, DFNT_FLOAT32, &nothing), kReadOk);
  EXPECT_EQ(nothing, 7);
}

}  // namespace

}  // namespace emberly::product::sd_interface
