// What the searches found, as the run prints it and draws it on the PostScript pages.
#pragma once

#include <ostream>
#include <vector>

#include "meridant/output/postscript_pages.hpp"
#include "meridant/output/simulated_scalepack.hpp"
#include "meridant/simulation/coverage.hpp"
#include "meridant/simulation/leapfrog_search.hpp"
#include "meridant/simulation/predictions.hpp"
#include "meridant/simulation/range_search.hpp"

namespace meridant {

constexpr int kSolutionChunk = 1000;  // solutions per PostScript area
constexpr int kChunkOverlap = 20;     // solutions shared by consecutive areas

// The progress lines of selecting the recordable observations, with the warning for known
// observations not simulated.
void print_prediction_selection(const Predictions& predictions, const KnownCoverage& known, std::ostream& out);

// The warning for known observations of reflections the simulation did not make, if any.
void print_not_simulated(const KnownCoverage& known, std::ostream& out);

// One line per local minimum: its start angle and its total range.
void print_local_minima(const std::vector<LocalMinimum>& minima, std::ostream& out);

// A search as far as it went: the warning of a target beyond a full turn, the note of a
// target met at once, or the list of starting angles, the shortest range and its table.
// With a simulated scalepack file, the table of the shortest range writes it.
void print_search(const SearchResult& result, const ShellEdges& shells, std::ostream& out,
                  const SimulatedScalepack* simul = nullptr);

// The page of one completeness target: the solutions in overlapping areas of kSolutionChunk,
// and the relative completeness once the search is through.
void draw_search_page(const SearchResult& result, PostScriptFile& page);

// A LEAPFROG search as far as it went: its heading and list, or the reason it ended, then the
// shortest collection with its collected and skipped ranges and its table.
void print_leapfrog(const LeapfrogResult& result, const ShellEdges& shells, std::ostream& out);

// The page of one LEAPFROG command, titled by its sweep and step.
void draw_leapfrog_page(const LeapfrogResult& result, PostScriptFile& page);

}  // namespace meridant
