// XDS' reflection files: XDS' fixed columns and other programs' free format, rejected records,
// INTEGRATE.HKL's layout, and the refusal of merged, cut and inconsistent files.
#include "corvan/input/xds_reflections.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "common/run_stop.hpp"
#include "tests/fixtures/scratch_folder.hpp"

namespace {

const std::string kRealData = REAL_DATA_DIR;

const char* const kAsciiHeader =
    "!FORMAT=XDS_ASCII    MERGE=FALSE    FRIEDEL'S_LAW=TRUE\n"
    "!OUTPUT_FILE=XDS_ASCII.HKL        DATE= 1-Jan-2026\n"
    "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=12\n"
    "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n"
    "!ITEM_XD=6\n!ITEM_YD=7\n!ITEM_ZD=8\n!ITEM_RLP=9\n!ITEM_PEAK=10\n!ITEM_CORR=11\n!ITEM_PSI=12\n"
    "!END_OF_HEADER\n";

// Two records in XDS' own columns (3I6, 2E11.3, 3F8.1, F9.5, 2I4, F8.2), then a rejected one.
const char* const kFixedRecords =
    "     1     2    -3  0.125E+04  0.250E+02  1024.5   512.3     1.5  0.98765 100  95  -12.34\n"
    "   -10     0    17 -0.400E+01  0.300E+01   100.0  2000.0    12.0  1.23456  80  90  170.00\n"
    "     2     2     2  0.100E+03 -0.100E+01   500.0   500.0     3.0  1.00000 100 100    0.00\n";

// The same records as a program exporting the format writes them: single blanks, other digits.
const char* const kFreeRecords =
    "1 2 -3 1250.0 25 1024.5 512.3 1.5 0.98765 100 95 -12.34\n"
    "-10 0 17 -4 3 100 2000 12 1.23456 80 90 170\n"
    "2 2 2 100 -1 500 500 3 1 100 100 0\n";

// The reader writes its warnings to a stream. This collects them locally and copies the text out
// only when the caller passes a string, so tests that ignore warnings pass nothing.
corvan::XdsReflectionFile read(const std::string& path, std::string* warnings = nullptr) {
  std::ostringstream w;
  corvan::XdsReflectionFile f = corvan::read_xds_reflections(path, w);
  if (warnings) *warnings = w.str();
  return f;
}

TEST(XdsReflections, FixedColumnsAndFreeFormatGiveTheSameRecords) {
  fixtures::ScratchFolder folder;
  // Both sets hold the same values in other spellings: 0.125E+04 is 1250.0 and 0.250E+02 is 25.
  // Each pass overwrites the same file in the folder.
  for (const char* records : {kFixedRecords, kFreeRecords}) {
    std::string warnings;
    const auto f = read(folder.write("XDS_ASCII.HKL", std::string(kAsciiHeader) + records + "!END_OF_DATA\n"),
                        &warnings);
    // Three records are written but only two are kept, because the third has sigma -1.
    ASSERT_EQ(f.records.size(), 2u);
    EXPECT_FALSE(f.integrate_file);
    EXPECT_EQ(f.records[0].hkl, (std::array<int, 3>{1, 2, -3}));
    EXPECT_DOUBLE_EQ(f.records[0].intensity, 1250.0);
    EXPECT_DOUBLE_EQ(f.records[0].sigma, 25.0);
    // The position is optional. Indices 0 and 2 are XD and ZD, items 6 and 8 of the header.
    ASSERT_TRUE(f.records[0].position.has_value());
    EXPECT_DOUBLE_EQ((*f.records[0].position)[0], 1024.5);
    EXPECT_DOUBLE_EQ((*f.records[0].position)[2], 1.5);
    EXPECT_EQ(f.records[1].hkl, (std::array<int, 3>{-10, 0, 17}));
    EXPECT_DOUBLE_EQ(f.records[1].intensity, -4.0);  // a weak reflection keeps its negative value
    // The third record's negative sigma marks it rejected: left out, counted and warned of.
    EXPECT_EQ(f.rejected, 1);
    EXPECT_NE(warnings.find("1 records with a negative sigma (rejected by XDS) are left out"),
              std::string::npos)
        << warnings;
  }
}

// INTEGRATE.HKL names its 21 items in a comment; its header gives the profile's widths.
TEST(XdsReflections, IntegrateFileColumnsAndProfileWidths) {
  fixtures::ScratchFolder folder;
  // This layout names its items in a comma list instead of !ITEM_ lines. The record is split
  // across two literals that join into a single line.
  const std::string text =
      "!FORMAT=XDS_ASCII    MERGE=FALSE    FRIEDEL'S_LAW=TRUE\n"
      "!OUTPUT_FILE=INTEGRATE.HKL      DATE= 1-Jan-2026\n"
      "!BEAM_DIVERGENCE=   0.321  BEAM_DIVERGENCE_E.S.D.=   0.033\n"
      "!REFLECTING_RANGE=  0.512  REFLECTING_RANGE_E.S.D.=  0.073\n"
      "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=21\n"
      "!H,K,L,IOBS,SIGMA,XCAL,YCAL,ZCAL,RLP,PEAK,CORR,MAXC,\n"
      "!             XOBS,YOBS,ZOBS,ALF0,BET0,ALF1,BET1,PSI,ISEG\n"
      "!END_OF_HEADER\n"
      "    -4     1     7  0.3456E+04  0.5900E+02  1201.2  1100.7    41.9 0.05120  98  86    137"
      "  1201.0  1100.4    41.7  101.40   33.10  101.90   33.90  -24.12 1\n"
      "!END_OF_DATA\n";
  const auto f = read(folder.write("INTEGRATE.HKL", text));
  EXPECT_TRUE(f.integrate_file);
  ASSERT_EQ(f.records.size(), 1u);
  EXPECT_EQ(f.records[0].hkl, (std::array<int, 3>{-4, 1, 7}));
  EXPECT_DOUBLE_EQ(f.records[0].intensity, 3456.0);
  // The position comes from YCAL (1100.7), not from YOBS (1100.4).
  EXPECT_DOUBLE_EQ((*f.records[0].position)[1], 1100.7);  // YCAL
  // value_or(0) makes an absent e.s.d. fail the comparison as 0 instead of throwing.
  EXPECT_DOUBLE_EQ(f.reflecting_range_esd_deg.value_or(0), 0.073);
  EXPECT_DOUBLE_EQ(f.beam_divergence_esd_deg.value_or(0), 0.033);
}

// The name labels the case in failure output, the text is the whole file, and the reason is a
// substring the stop message must contain.
struct Refusal {
  const char* name;
  std::string text;
  const char* reason;
};

TEST(XdsReflections, MergedCutAndInconsistentFilesAreRefusedNamingTheFile) {
  const std::string header = kAsciiHeader, records = kFixedRecords;
  const std::string whole = header + records + "!END_OF_DATA\n";
  // Cutting the records at 60 characters leaves h, k, l, IOBS, sigma, XD and YD (6+6+6+11+11+8+8 =
  // 56 columns plus blanks), hence 7 items. The same-length replacements (11 and 9 characters)
  // keep every other column where it was.
  const Refusal cases[] = {
      {"merged", std::string(whole).replace(whole.find("MERGE=FALSE"), 11, "MERGE=TRUE "),
       "holds merged reflections (MERGE=TRUE)"},
      {"cut in the header", header.substr(0, header.find("!ITEM_XD")), "ends before !END_OF_HEADER"},
      {"cut before the end of the data", header + records, "ends before !END_OF_DATA"},
      {"cut in a record", header + records.substr(0, 60),
       "line 17: the record holds 7 items, the header declares 12"},
      {"item count not the records'", std::string(whole).replace(whole.find("RECORD=12"), 9, "RECORD=11"),
       "line 17: the record holds 12 items, the header declares 11"},
      {"an item beyond the count", std::string(whole).replace(whole.find("ITEM_PSI=12"), 11, "ITEM_H=13  "),
       "!ITEM_H=13 names no column of the 12 items"},
      {"no intensity column", std::string(whole).replace(whole.find("!ITEM_IOBS=4\n"), 13, ""),
       "the header names no !ITEM_IOBS"},
      {"a word that is no number", std::string(whole).replace(whole.find("0.125E+04"), 9, "0.125E+0x"),
       "line 17: IOBS (item 4): \"0.125E+0x\" is not a number"},
      {"no XDS file", "H K L I SIGMA\n", "line 1: the file does not begin with !FORMAT=XDS_ASCII"},
  };
  fixtures::ScratchFolder folder;
  for (const Refusal& c : cases) {
    const std::string path = folder.write("XDS_ASCII.HKL", c.text);
    // Any refusal must arrive as a thrown RunStop. A read that returns is recorded as a failure
    // and the loop goes on.
    try {
      read(path);
      ADD_FAILURE() << c.name << ": read";
    } catch (const common::RunStop& stop) {
      // The stop carries exactly one line, which names the file's path and the reason, and it
      // exits with status 1.
      ASSERT_EQ(stop.lines.size(), 1u) << c.name;
      EXPECT_NE(stop.lines[0].find(path), std::string::npos) << c.name << ": " << stop.lines[0];
      EXPECT_NE(stop.lines[0].find(c.reason), std::string::npos) << c.name << ": " << stop.lines[0];
      EXPECT_EQ(stop.exit_status, 1);
    }
  }
}

// DIALS' export of its centroid integration, in free format: every one of its 1647 records.
TEST(XdsReflectionsReal, CentroidExportHoldsItsRecords) {
  const std::string path = kRealData + "/dials-centroid/xds/XDS_ASCII.HKL";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "real data folder absent: " << path;
  const auto f = read(path);
  // Rejected records count toward the 1647, so the check holds however many records the export
  // marks with a negative sigma.
  EXPECT_EQ(f.records.size() + static_cast<std::size_t>(f.rejected), 1647u);
  EXPECT_EQ(f.records.front().hkl, (std::array<int, 3>{0, 0, 11}));
  EXPECT_EQ(f.records.back().hkl, (std::array<int, 3>{-4, -36, -18}));
  // The export's header has no REFLECTING_RANGE line, so no e.s.d. is read.
  EXPECT_FALSE(f.reflecting_range_esd_deg.has_value());
}

}  // namespace
