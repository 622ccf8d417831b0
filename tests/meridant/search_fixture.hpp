// A simulated pass ready for the rotation-range search, on a crystal in general orientation.
#pragma once

#include "meridant/simulation/coverage.hpp"
#include "meridant/simulation/predictions.hpp"
#include "meridant/simulation/range_search.hpp"
#include "tests/meridant/pass_fixture.hpp"

namespace meridant_test {

// A simulated pass with its tables and sorted predictions, ready to search.
struct Searchable {
  SimulatedPass pass;
  meridant::ShellEdges shells{};
  meridant::CoverageTotals totals{};
  meridant::KnownTally known{};
  meridant::Predictions predictions{};

  Searchable(const GeneratedXFile& gen, const PassChoice& choice) : pass(simulate_pass(gen, choice)) {
    shells = meridant::make_shells(pass.settings.resolution_high, pass.settings.resolution_low, pass.settings.nbins);
    totals = meridant::coverage_totals(meridant::count_unique_reflections(pass.unique, pass.full_turn, shells));
    known = meridant::count_known(meridant::KnownReflections{}, pass.unique);
    predictions = meridant::select_predictions(pass.reflections);
  }
  meridant::SearchPass search_pass() const {
    return {&pass.settings, &predictions, &pass.unique, &known, &totals, &shells};
  }
  meridant::SearchResult search(float completeness) const {
    return meridant::search_completeness(completeness, search_pass());
  }
  float fraction_observable() const {
    return static_cast<float>(totals.observable) / static_cast<float>(totals.total());
  }
};

// A crystal in general orientation, a detector that catches every ray up to 2 theta = 45
// degrees, and data to 3 A at 1 A wavelength: 2 theta max = 19.19 degrees.
inline GeneratedXFile general_crystal() {
  GeneratedXFile gen;
  gen.cell = {30, 36, 42, 90, 90, 90};
  gen.missetting = {23.0, -41.0, 67.0};
  gen.resolution = {20.0, 3.0};
  gen.wavelength = 1.0;
  gen.distance = 100.0;
  return gen;
}

}  // namespace meridant_test
