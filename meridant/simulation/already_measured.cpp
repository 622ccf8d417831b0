// Reflections already measured: the scalepack files of ALREADY MEASURED, each observation
// turned into its unique reflection so that the searches count it as known.
#include "meridant/simulation/already_measured.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fixed_format.hpp"
#include "common/fixed_input.hpp"
#include "common/text_lines.hpp"
#include "meridant/input/words.hpp"
#include "meridant/records/run_stop.hpp"
#include "meridant/symmetry/space_groups.hpp"

namespace meridant {
namespace {

using common::F;
using common::I;
using common::X;

// Only the first four non-blank reflection lines of each file are echoed, showing hkl, I+ and
// sigma+.
constexpr int kEchoedReflections = 4;
// The third line must split into exactly seven numbers-or-words: six cell parameters followed by
// the space group. Any other count makes the file skipped.
constexpr size_t kCellAndGroupWords = 7;
// The space group word from the file is compared with the run's space group only after being cut
// to this many characters.
constexpr size_t kSpaceGroupLength = 15;
constexpr size_t kNumbersOfAnAnomalousLine = 7;  // h k l I+ sigma+ I- sigma-

// One reflection line of a scalepack file: (3I4,2F8.0), or (3I4,4F8.0) with Bijvoet mates apart.
struct ScalepackLine {
  Indices hkl{};
  float i_plus = 0.0f, sigma_plus = 0.0f;
  float i_minus = 0.0f, sigma_minus = -1.0f;  // no -h-k-l observation
};

// Reads three I4 indices from the fields starting at 1, 5 and 9, then F8 reals from 13, 21 and on.
// Any field that does not parse gives nullopt, which the caller turns into a stop.
std::optional<ScalepackLine> read_reflection(const std::string& line, bool both_mates) {
  ScalepackLine r;
  for (int j = 0; j < 3; ++j) {
    const auto v = common::read_I(line, 1 + 4 * j, 4);
    if (!v) return std::nullopt;
    r.hkl[static_cast<size_t>(j)] = static_cast<int>(*v);
  }
  const int reals = both_mates ? 4 : 2;
  // Unread slots keep these defaults: a two-value line leaves I- at 0 and sigma- at -1, so the
  // minus mate counts as unmeasured.
  float values[4] = {0.0f, 0.0f, 0.0f, -1.0f};
  for (int j = 0; j < reals; ++j) {
    const auto v = common::read_F(line, 13 + 8 * j, 8, 0);
    if (!v) return std::nullopt;
    values[j] = static_cast<float>(*v);
  }
  r.i_plus = values[0];
  r.sigma_plus = values[1];
  r.i_minus = values[2];
  r.sigma_minus = values[3];
  return r;
}

// Spaces, tabs and carriage returns all count as blank.
bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// Each of the six parameters is printed as one space then F8.3, giving 54 characters.
std::string cell_line(const float (&cell)[6]) {
  common::Line l;
  for (float c : cell) l << X{1} << F{c, 8, 3};
  return l.str();
}

// Every symmetry equivalent (made Friedel-canonical when mates are merged) inside the box.
bool equivalents_in_box(const Indices& x, const std::vector<SymmetryMatrix>& matrices, bool anomalous,
                        const IndexBox& box) {
  // Without anomalous data, Friedel mates merge, so the canonical form and each canonical image
  // are tested. A single equivalent outside the box rejects the reflection.
  const Indices first = anomalous ? x : friedel_canonical(x);
  if (!box.contains(first)) return false;
  for (const auto& s : matrices) {
    Indices e = multiply(s, first);
    if (!anomalous) e = friedel_canonical(e);
    if (!box.contains(e)) return false;
  }
  return true;
}

struct FileTally {
  int accepted = 0;
  int rejected = 0;
};

struct Totals {
  int plus = 0, minus = 0;  // +h+k+l and -h-k-l observations accepted (anomalous)
};

// One observation: accepted into the known list, or printed as rejected.
void take_observation(const Indices& hkl, const XFileData& xfile, const KeywordSettings& settings,
                      const std::vector<SymmetryMatrix>& matrices, const IndexBox& box,
                      KnownReflections& known, FileTally& tally, std::ostream& out) {
  // The scattering vector is the orientation matrix times hkl, and d is its reciprocal length.
  const Vector3 q =
      multiply(xfile.orientation,
               Vector3{static_cast<float>(hkl[0]), static_cast<float>(hkl[1]), static_cast<float>(hkl[2])});
  const float d = 1.0f / length(q);
  const bool in_box = equivalents_in_box(hkl, matrices, settings.anomalous, box);
  // unique_index is computed even for a rejected reflection, because the rejection line prints it.
  const std::int64_t v = unique_index(hkl, matrices, settings.anomalous, box);
  // Both resolution limits are inclusive, and resolution_high is the smaller d.
  const bool inside = d >= settings.resolution_high && d <= settings.resolution_low;
  if (inside && in_box) {
    known.unique_indices.push_back(static_cast<int>(v));
    ++tally.accepted;
    return;
  }
  // The running rejected count doubles as the serial number in the last column of the rejection
  // line.
  ++tally.rejected;
  out << common::line(I{hkl[0], 4}, I{hkl[1], 4}, I{hkl[2], 4}, X{4}, I{v, 10}, X{4}, F{d, 8, 2}, X{4},
                      I{tally.rejected, 6})
      << '\n';
}

void read_one_file(const std::string& name, const XFileData& xfile, const KeywordSettings& settings,
                   const std::vector<SymmetryMatrix>& matrices, const IndexBox& box, KnownReflections& known,
                   Totals& totals, std::ostream& out) {
  out << "File opened for reading: " << name << '\n';
  common::TextLines file(name, kLineLength);
  if (!file.is_open()) fail({"ERROR: The scalepack file " + name + " can not be opened.", "PROGRAM STOPS"});
  // Returns true for a line and false at end of file. A read failure stops the run, reporting the
  // line after the last one counted.
  auto next = [&](std::string& line) {
    const auto read = file.next(line);
    if (read == common::TextLines::Read::failed)
      fail({"ERROR: scalepack file " + name + ", line " + std::to_string(file.line_number() + 1) + ": " +
                file.failure(),
            "PROGRAM STOPS"});
    return read == common::TextLines::Read::line;
  };
  std::string line;
  // The first two lines are read and discarded; the third stays in line and is parsed as the cell.
  for (int n = 0; n < 3; ++n)
    if (!next(line)) fail({"ERROR: Unexpected end of the scalepack file " + name + ".", "PROGRAM STOPS"});
  FileTally tally;
  const auto words = split_numbers(line);
  float cell[6] = {};
  // The loop ends at the first cell word that is not a real, leaving cell_read false.
  bool cell_read = words.size() == kCellAndGroupWords;
  for (size_t j = 0; cell_read && j < 6; ++j) {
    const auto v = common::parse_real(words[j]);
    cell_read = v.has_value();
    if (v) cell[j] = static_cast<float>(*v);
  }
  // A skipped file still prints its summary, with zero accepted.
  if (!cell_read) {
    out << "ERROR: The third line of the scalepack file " << name
        << " does not contain 6 cell parameters and the spacegroup.\n"
        << "This file has been skipped.\n";
  } else {
    // The group is upper-cased, cut to 15 characters and trimmed of trailing blanks before
    // comparison. A mismatch only warns.
    std::string group = to_upper(words[6]).substr(0, kSpaceGroupLength);
    const std::string run_group = settings.space_group_name.str();
    group.resize(trimmed_length(group));
    if (group != run_group)
      out << "WARNING: The spacegroup specified in the scalepack .sca file differs from the spacegroup given "
             "in "
             "the input file.\n"
          << "The program will continue to read the .sca file.\n";
    const float xcell[6] = {xfile.cell.a,     xfile.cell.b,    xfile.cell.c,
                            xfile.cell.alpha, xfile.cell.beta, xfile.cell.gamma};
    out << "Cell according to the denzo x-file: \n" << cell_line(xcell) << '\n';
    out << "Cell according to the scalepack sca-file: \n" << cell_line(cell) << '\n';
    out << "First reflections read from the sca-file.\n";
    int echoed = 0;
    while (next(line)) {
      if (is_blank(line)) continue;  // no reflection: an empty line holds no indices, not 0 0 0
      // A line is read with both mates only in an anomalous run and only when it holds at least
      // seven numbers. Otherwise the I- columns are ignored, e.g. a seven-number line in a
      // non-anomalous run reads just I+ and sigma+.
      const bool both_mates = settings.anomalous && split_numbers(line).size() >= kNumbersOfAnAnomalousLine;
      const auto r = read_reflection(line, both_mates);
      if (!r)
        fail({"ERROR: scalepack file " + name + ", line " + std::to_string(file.line_number()) +
                  ": the reflection can not be read with the format (3I4,2F8.0).",
              "PROGRAM STOPS"});
      if (echoed++ < kEchoedReflections)
        out << common::line(I{r->hkl[0], 4}, I{r->hkl[1], 4}, I{r->hkl[2], 4}, F{r->i_plus, 8, 0},
                            F{r->sigma_plus, 8, 0})
            << '\n';
      // Without anomalous data, each line is one observation, whatever its sigma.
      if (!settings.anomalous) {
        take_observation(r->hkl, xfile, settings, matrices, box, known, tally, out);
        continue;
      }
      // Bijvoet mates apart: each measured mate is an observation of its own reflection.
      if (r->sigma_plus > 0.0f) {
        // Only accepted observations raise the Bijvoet totals; the difference in the accepted
        // count measures this.
        const int before = tally.accepted;
        take_observation(r->hkl, xfile, settings, matrices, box, known, tally, out);
        totals.plus += tally.accepted - before;
      }
      if (r->sigma_minus > 0.0f) {
        const int before = tally.accepted;
        // The minus mate is the observation of -h -k -l.
        take_observation({-r->hkl[0], -r->hkl[1], -r->hkl[2]}, xfile, settings, matrices, box, known, tally,
                         out);
        totals.minus += tally.accepted - before;
      }
    }
  }
  out << common::line("Number of reflections accepted from this sca-file: ", I{tally.accepted, 6}) << '\n';
  if (tally.rejected > 0)
    out << "Reflections read with indices outside the simulation range were rejected.\n"
        << common::line("Number of rejected reflections: ", I{tally.rejected, 6}) << '\n';
  // totals is shared across files, so each file's line shows running sums over all files read so
  // far, not counts for this file.
  if (settings.anomalous)
    out << common::line("Seperated Friedel pairs. Number of +h+k+l and number -h-k-l: ", I{totals.plus, 6},
                        I{totals.minus, 6})
        << '\n';
}

}  // namespace

KnownReflections read_already_measured(const KeywordSettings& settings, const XFileData& xfile,
                                       const IndexBox& box, std::ostream& out) {
  out << "\nALREADY MEASURED command is active.\n"
      << "Reflections from previous obtained scalepack .sca files will be flagged as already measured.\n";
  // The symmetry matrices are built once and shared by every file.
  const auto matrices = symmetry_matrices(settings.symmetry_index, settings.anomalous);
  KnownReflections known;
  // This is true whenever any file is named, even if every file is later skipped or all its
  // reflections rejected.
  known.files_given = !settings.scalepack_files.empty();
  Totals totals;
  for (const auto& name : settings.scalepack_files)
    read_one_file(name.str(), xfile, settings, matrices, box, known, totals, out);
  return known;
}

}  // namespace meridant
