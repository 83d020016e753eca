// Reading the ECS metadata texts of an open granule.
#include "product/sd_interface/metadata.h"

#include <gtest/gtest.h>

#include <cstring>

#include "granule.h"
#include "product/sd_interface/fire_sds.h"

namespace emberly::product::sd_interface {

namespace {

// The file behind `sd_id` is still open.
bool IsOpen(int32 sd_id) {
  // SDfileinfo has to store its two counts somewhere; only whether it fails matters here.
  int32 datasets = 0, attributes = 0;
  return SDfileinfo(sd_id, &datasets, &attributes) != FAIL;
}

class Metadata : public ::testing::Test {
 protected:
  // The caller owns the identifier and must end it with SDend, unless ReadHDF fails and has closed
  // it already. The name is the same at every call, so an earlier file must be closed before the
  // next is written.
  int32 Open(const granule::Granule &g) {
    std::string error;
    EXPECT_TRUE(granule::Write(dir_.File("g.hdf"), g, &error)) << error;
    return SDstart(dir_.File("g.hdf").c_str(), DFACC_READ);
  }
  granule::TempDir dir_;
};

// What ReadHDF hands out, owned.
struct Texts {
  int result = -1;
  MetadataText core;
  MetadataText archive;
};

// The raw pointers start null and pass to their owners right after the call, so a failed assertion
// in a test cannot leak a text and a failure leaves both owners empty.
Texts ReadTexts(int32 sd_id) {
  char *core = nullptr;
  char *archive = nullptr;
  Texts texts;
  texts.result = ReadHDF(sd_id, &core, &archive);
  texts.core.reset(core);
  texts.archive.reset(archive);
  return texts;
}

TEST_F(Metadata, HandsOutBothTextsWholeAndLeavesTheFileOpen) {
  granule::Granule g = granule::FireGranule(std::vector<granule::Fire>(4));
  // 16,391 bytes, not a round number of kilobytes. The archive text is added to the file before
  // this one, so the two must be told apart by name and not by position.
  const std::string core = granule::MetadataText("INVENTORYMETADATA", 16 * 1024 + 7);
  const std::string archive = granule::MetadataText("ARCHIVEDMETADATA", 3 * 1024);
  g.RemoveAttribute("CoreMetadata.0");
  g.RemoveAttribute("ArchiveMetadata.0");
  g.attributes.push_back(granule::TextAttribute("ArchiveMetadata.0", archive));
  g.attributes.push_back(granule::TextAttribute("CoreMetadata.0", core));
  const int32 sd_id = Open(g);

  const Texts texts = ReadTexts(sd_id);
  ASSERT_EQ(texts.result, kMetadataOk);
  // Building the string from a bare pointer stops at the first NUL, so equality also proves that a
  // terminator follows the last character.
  EXPECT_EQ(std::string(texts.core.get()), core);
  EXPECT_EQ(std::string(texts.archive.get()), archive);

  // The same identifier still serves the fire-pixel reads; closing is ours.
  ASSERT_TRUE(IsOpen(sd_id));
  int32 count = 0;
  EXPECT_EQ(get_num_fires(sd_id, &count), kCountOk);
  EXPECT_EQ(count, 4);
  float32 power[4];
  EXPECT_EQ(ReadSDS(sd_id, "FP_power", 4, DFNT_FLOAT32, power), kReadOk);
  SDend(sd_id);
}

TEST_F(Metadata, AnEmbeddedNulEndsTheTextButTheWholeValueIsRead) {
  granule::Granule g = granule::FireGranule({});
  g.RemoveAttribute("CoreMetadata.0");
  // The explicit length of 10 keeps the NUL and the four characters after it; without it the
  // string would end at GROUP.
  g.attributes.push_back(granule::TextAttribute("CoreMetadata.0", std::string("GROUP\0TAIL", 10)));
  const int32 sd_id = Open(g);

  const Texts texts = ReadTexts(sd_id);
  ASSERT_EQ(texts.result, kMetadataOk);
  EXPECT_STREQ(texts.core.get(), "GROUP");
  // Eleven bytes: the ten of the value and the terminator added after them.
  EXPECT_EQ(std::memcmp(texts.core.get(), "GROUP\0TAIL\0", 11), 0);
  SDend(sd_id);
}

// An attribute has no rank; the nearest to a scalar is one of a single value,
// of a number type as well as of characters.
TEST_F(Metadata, AttributesOfOneValueAreReadWhole) {
  granule::Granule g = granule::FireGranule({});
  g.RemoveAttribute("CoreMetadata.0");
  g.RemoveAttribute("ArchiveMetadata.0");
  // Four different bytes, none of them zero, so a lost or misplaced byte is noticed.
  const int32 number = 0x41424344;
  g.attributes.push_back(granule::NumberAttribute<int32>("CoreMetadata.0", DFNT_INT32, number));
  g.attributes.push_back(granule::TextAttribute("ArchiveMetadata.0", "X"));
  const int32 sd_id = Open(g);

  const Texts texts = ReadTexts(sd_id);
  ASSERT_EQ(texts.result, kMetadataOk);
  // The number's four bytes in the host's order, then the zero that must end the text.
  char core[sizeof number + 1] = {};
  std::memcpy(core, &number, sizeof number);
  EXPECT_EQ(std::memcmp(texts.core.get(), core, sizeof core), 0);
  EXPECT_EQ(std::memcmp(texts.archive.get(), "X", 2), 0);
  SDend(sd_id);
}

TEST_F(Metadata, AMissingTextClosesTheFileAndHandsOutNothing) {
  struct Case {
    const char *missing;
    int code;
  };
  for (const Case &c :
       {Case{"CoreMetadata.0", kMetadataNoCore}, Case{"ArchiveMetadata.0", kMetadataNoArchive}}) {
    granule::Granule g = granule::FireGranule({});
    g.RemoveAttribute(c.missing);
    const int32 sd_id = Open(g);
    ASSERT_TRUE(IsOpen(sd_id));

    // Neither null nor a valid address, so finding null afterwards proves that ReadHDF stored it.
    // When only the archive text is missing, the core text is there and still must not be handed
    // out.
    char *core_raw = reinterpret_cast<char *>(1);
    char *archive_raw = reinterpret_cast<char *>(1);
    EXPECT_EQ(ReadHDF(sd_id, &core_raw, &archive_raw), c.code) << c.missing;
    EXPECT_EQ(core_raw, nullptr);
    EXPECT_EQ(archive_raw, nullptr);
    // ReadHDF has closed the file on this path, so there is no SDend here, unlike in the tests
    // where it succeeds.
    EXPECT_FALSE(IsOpen(sd_id)) << c.missing;
  }
}

}  // namespace

}  // namespace emberly::product::sd_interface
