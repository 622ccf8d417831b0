// The statistics stage of a corvan run: Wilson statistics of the test reflections, the fit of
// scale and B-factor (anisotropic first, isotropic when that cannot be trusted), the check of
// the fit over the spindle angle and the two plot files.
#include "corvan/statistics/intensity_statistics.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/fixed_format.hpp"
#include "corvan/records/run_stop.hpp"
#include "corvan/statistics/standard_intensity_curve.hpp"
#include "corvan/statistics/statistics_plots.hpp"
#include "corvan/statistics/wilson_model.hpp"

namespace corvan {
namespace {

const std::string kRule(53, '=');
constexpr const char* kWarningHead = "*************** WARNING *******************";

void require_enough_shells(int usable_shells) {
  if (usable_shells < kMinUsableShells) fail({" N.of shells for B and scale determination < 2 !!!"});
}

// How the fit passes ended: whether an error scan was made (its arrays are in the stage's
// ErrorScan), and the stop that ends the run when no model could be accepted.
struct PassesOutcome {
  bool scanned = false;
  std::optional<common::RunStop> stop;
};

// The fit passes: the model with the crystal's anisotropic form first, checked by the error
// scan over the spindle angle; when that fit cannot be trusted, once more isotropic. The
// accepted fit is kept in `statistics`; warnings go to err.
PassesOutcome fit_until_trusted(const RunParameters& parameters, const TestReflectionList& reflections,
                                TestData& test_data, IntensityStatistics& statistics, std::ostream& err) {
  PassesOutcome outcome;
  statistics.isotropic = false;
  WilsonModel& model = test_data.model;
  for (;;) {
    const int n_terms = statistics.isotropic ? 1 : std::abs(model.crystal_class);
    fit_observations(reflections, statistics.shells, statistics.isotropic, model.crystal_class,
                     statistics.rows);
    const FitOutcome fit = fit_scale_and_b(statistics.rows, n_terms + 1, model, err);
    if (fit.status != 0) {
      outcome.stop = run_stop(
          {common::line("The deretmination of scale and B-factors failed.", common::I{fit.status, 5})},
          fit.status);
      return outcome;
    }
    phi_error_scan(model, test_data, parameters.wavelength, statistics.shells.s2_fit_max, statistics.scan);
    outcome.scanned = true;
    const ErrorScanExtremes extremes = error_scan_extremes(statistics.scan);
    if (fit_trusted(fit.badly_determined, extremes.largest)) {
      statistics.fit = fit;
      return outcome;
    }
    if (model.crystal_class == 1 && statistics.isotropic) {
      outcome.stop = run_stop({"The determination of isotropic B-factors also failed"});
      return outcome;
    }
    warn_rejected_fit(extremes, err);
    // A cubic crystal's first pass is already isotropic in form; it is repeated as the fall-back.
    model.crystal_class = 1;
    statistics.isotropic = true;
  }
}

void warn_rough_estimate(std::ostream& err) {
  err << kWarningHead << '\n'
      << " Isotropic B-factor will be used for ROUGH estimations\n"
      << "***********************************************\n";
}

}  // namespace

bool fit_trusted(bool badly_determined, float largest_error) {
  return !badly_determined && largest_error <= kMaxTrustedModelError;
}

void warn_rejected_fit(const ErrorScanExtremes& extremes, std::ostream& err) {
  err << kWarningHead << '\n' << " Anisotropic B-factor can not be determined (error > 30%)\n";
  if (extremes.largest - extremes.smallest >= kMinErrorSpread) {
    // The step number is named; its spindle angle is one degree less.
    err << "      please collect and process additional image(s)\n"
        << common::line("      with PHI near to ", common::F{static_cast<float>(extremes.phi_worst), 6, 2},
                        " degree")
        << '\n';
  } else {
    err << " unsufficien number of reflections\n"
        << " please collect and process additional image(s)\n";
  }
  err << kRule << '\n';
}

void fill_model_curve(const TestReflectionList& reflections, const WilsonModel& model, bool isotropic,
                      ShellTable& table) {
  for (int m = table.first_shell; m <= table.last_shell; ++m) {
    table.theory_intensity(m) = 0.0f;
    table.theory_error(m) = 0.0f;
    table.theory_count(m) = 0;
  }
  const int n_terms = std::abs(model.crystal_class);
  const int n = reflections.count();
  for (int i = 0; i < n; ++i) {
    const TestReflection& r = reflections.items[static_cast<std::size_t>(i)];
    if (!in_shell_range(table, r.s2) || !(r.sigma > 0.0f)) continue;
    const std::int32_t m = curve_shell(r.s2);
    if (m < table.first_shell || m > table.last_shell) continue;  // exactly on the upper bound
    const ModelTerms t = isotropic ? isotropic_terms(r.s2) : model_terms(r.aniso_terms);
    table.theory_intensity(m) += static_cast<float>(model_factor(n_terms, model.params, t));
    table.theory_error(m) += static_cast<float>(relative_error(n_terms, model.params, model.covariance, t));
    table.theory_count(m) += 1;
  }
  for (int m = table.first_shell; m <= table.last_shell; ++m) {
    if (table.theory_count(m) == 0) continue;
    const float count = static_cast<float>(table.theory_count(m));
    table.theory_intensity(m) = standard_intensity(m) * (table.theory_intensity(m) / count);
    table.theory_error(m) /= count;
  }
}

void analyse_intensity_statistics(const RunParameters& parameters, const FileNames& file_names,
                                  TestReflectionList& reflections, TestData& test_data,
                                  IntensityStatistics& statistics, std::ostream& err) {
  require_enough_shells(build_shell_table(reflections, parameters.s2_max, statistics.shells));
  const PassesOutcome passes = fit_until_trusted(parameters, reflections, test_data, statistics, err);
  // The error plot shows the scan of the last pass made, however the passes ended: after a
  // failed isotropic fit it still holds the anisotropic pass's scan.
  if (passes.scanned)
    write_error_plot(kPhiSteps, statistics.scan.rel_error, statistics.scan.rel_intensity,
                     file_names.error_plot.view());
  if (passes.stop) throw *passes.stop;
  if (statistics.isotropic) warn_rough_estimate(err);
  fill_model_curve(reflections, test_data.model, statistics.isotropic, statistics.shells);
  write_wilson_plot(file_names.wilson_plot.view(), statistics.shells);
}

}  // namespace corvan
