// The corvan run: banner, then the stages in their fixed order.
#include "corvan/run/run_driver.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fixed_format.hpp"
#include "common/program_info.hpp"
#include "common/run_stop.hpp"
#include "corvan/coverage/complit_plot.hpp"
#include "corvan/coverage/phimax_plot.hpp"
#include "corvan/input/background_analysis.hpp"
#include "corvan/input/damage_table.hpp"
#include "corvan/input/detector_table.hpp"
#include "corvan/input/dials_input.hpp"
#include "corvan/input/mosflm_reader.hpp"
#include "corvan/input/scalepack_reader.hpp"
#include "corvan/input/xds_input.hpp"
#include "corvan/input/xfile_reader.hpp"
#include "corvan/output/html_report.hpp"
#include "corvan/output/json_report.hpp"
#include "corvan/output/report_files.hpp"
#include "corvan/output/report_rows.hpp"
#include "corvan/output/text_report.hpp"
#include "corvan/output/xml_report.hpp"
#include "corvan/plan/plan_driver.hpp"
#include "corvan/records/run_stop.hpp"
#include "corvan/run/command_line.hpp"
#include "corvan/run/named_options.hpp"
#include "corvan/run/run_context.hpp"
#include "corvan/statistics/intensity_statistics.hpp"
#include "corvan/statistics/statistics_plots.hpp"

namespace corvan {
namespace {

// The test files of the DENZO input types: the image, then one or more x-files. The names are
// taken whole: a path cut to a fixed length would open another file or none.
struct DenzoTestFiles {
  std::string image;
  std::vector<std::string> xfiles;
  std::string sca;  // type s: the merged reflections, after the one x-file
};

DenzoTestFiles denzo_test_files(const CommandLine& command_line, InputType input_type,
                                int first_file_position) {
  if (!command_line.has(first_file_position + 1)) stop_on_bad_argument(command_line, first_file_position + 1);
  DenzoTestFiles files;
  files.image = command_line.text(first_file_position, kFileNameLength);
  if (input_type == InputType::scalepack) {
    // The image and x-file give the crystal and the detector's view of it; the reflections
    // come from the file after them, and further arguments are not read.
    if (!command_line.has(first_file_position + 2))
      stop_on_bad_argument(command_line, first_file_position + 2);
    files.xfiles.push_back(command_line.text(first_file_position + 1, kFileNameLength));
    files.sca = command_line.text(first_file_position + 2, kFileNameLength);
    return files;
  }
  for (int position = first_file_position + 1; position <= command_line.last_position(); ++position)
    files.xfiles.push_back(command_line.text(position, kFileNameLength));
  return files;
}

// The report files of argument 32, checked before anything is computed for them.
std::vector<ReportFile> wanted_reports(const FileNames& file_names) {
  std::optional<std::vector<ReportFile>> files = report_files(file_names);
  if (files) return std::move(*files);
  std::vector<std::string> lines{common::free_line(
      "*** argument", kLastValueArgument, std::string("(") + argument_meaning(kLastValueArgument) + ")",
      "has an empty name between commas:", file_names.xml_report.str())};
  for (auto& usage_line : usage_synopsis()) lines.push_back(std::move(usage_line));
  fail(std::move(lines));
}

// The four plots as the stages wrote them, drawn again from the values the run keeps.
ReportPlots report_plots(const PlanResult& plan, const IntensityStatistics& statistics) {
  return {phimax_plot_lines(kShells, plan.grid.shell_d, plan.width_table),
          complit_plot_lines(plan.coverage.minimal_ranges, plan.coverage.achievable_fraction),
          error_plot_lines(kPhiSteps, statistics.scan.rel_error, statistics.scan.rel_intensity),
          wilson_plot_lines(statistics.shells)};
}

// Each report file in its format, in the order argument 32 names them; `crystal` holds the
// fitted model.
void write_reports(const std::vector<ReportFile>& files, const RunContext& run, const TestData& crystal,
                   const PlanResult& plan, const IntensityStatistics& statistics) {
  for (const ReportFile& file : files) {
    switch (file.format) {
      case ReportFormat::dna_tables:
        write_xml_report(file.path, run.targets, run.experiment, crystal, run.parameters, run.options, plan);
        break;
      case ReportFormat::json:
        write_json_report(file.path, run.targets, run.experiment, crystal, run.parameters, run.limits,
                          run.options, plan);
        break;
      case ReportFormat::html:
        write_html_report(file.path, run.targets, run.experiment, crystal, run.parameters, run.limits,
                          run.options, plan, report_plots(plan, statistics));
        break;
    }
  }
}

// The test files of the MOSFLM input type: the parameter and background files in either order,
// then one or more intensity files.
struct MosflmTestFiles {
  std::array<std::string, 2> parameters_or_background;
  std::vector<std::string> intensities;
};

MosflmTestFiles mosflm_test_files(const CommandLine& command_line, int first_file_position) {
  for (int position = first_file_position; position <= first_file_position + 2; ++position)
    if (!command_line.has(position)) stop_on_bad_argument(command_line, position);
  MosflmTestFiles files;
  files.parameters_or_background = {command_line.text(first_file_position, kFileNameLength),
                                    command_line.text(first_file_position + 1, kFileNameLength)};
  for (int position = first_file_position + 2; position <= command_line.last_position(); ++position)
    files.intensities.push_back(command_line.text(position, kFileNameLength));
  return files;
}

// The values the readers of the test files give: the test exposure's analysis and the
// reflections, and for x-files the wavelength of the last one, which the plan takes. What a
// run on DIALS' files took from where is said before the plan.
struct TestFilesInput {
  TestExposureAnalysis analysis;
  TestReflectionList reflections;
  std::optional<float> last_xfile_wavelength;
  std::vector<std::string> source_lines;
};

// The test files of the DIALS input type: the experiment list, the reflection table and, when
// given, the test image; further arguments are not read.
TestFilesInput read_dials_test_files(const CommandLine& command_line, const DetectorConstants& detector,
                                     const CommandLineValues& values, std::ostream& err) {
  for (int position = kFirstFileArgument; position <= kFirstFileArgument + 1; ++position)
    if (!command_line.has(position)) stop_on_bad_argument(command_line, position);
  const std::string experiment = command_line.text(kFirstFileArgument, kFileNameLength);
  const std::string table = command_line.text(kFirstFileArgument + 1, kFileNameLength);
  std::optional<std::string> image;
  if (command_line.has(kFirstFileArgument + 2))
    image = command_line.text(kFirstFileArgument + 2, kFileNameLength);
  DialsTestData read = read_dials_test_data(experiment, table, image, detector, values.exposure, err);
  TestFilesInput input;
  input.analysis = std::move(read.analysis);
  input.reflections = std::move(read.reflections);
  input.source_lines.push_back(common::free_line("DIALS experiment", static_cast<int>(read.experiment_index),
                                                 "of", experiment + ";", input.reflections.count(),
                                                 "reflections of", table));
  if (read.background_source == BackgroundSource::test_image)
    input.source_lines.push_back(common::free_line("background per shell: from the test image", *image + ",",
                                                   "the shoeboxes of", read.cleared_shoeboxes,
                                                   "reflections of the table on it left out"));
  else
    input.source_lines.push_back(common::free_line("background per shell: from background.mean of",
                                                   read.background_reflections,
                                                   "reflections of the table (no test image)"));
  if (read.default_mosaicity)
    input.source_lines.push_back(common::free_line("mosaicity:", kDefaultMosaicityDeg,
                                                   "degrees, the planner's default (the experiment has no "
                                                   "profile model)"));
  else
    input.source_lines.push_back(common::free_line("mosaicity:", input.analysis.crystal.mosaicity,
                                                   "degrees, the full width at half maximum of the profile "
                                                   "model's sigma_m"));
  return input;
}

// The test files of the XDS input type: the geometry file, the reflection file, then the frame
// that gives the background (the test image or BKGPIX.cbf), which the stage asks for when it
// is not named.
TestFilesInput read_xds_test_files(const CommandLine& command_line, const DetectorConstants& detector,
                                   const CommandLineValues& values, std::ostream& err) {
  for (int position = kFirstFileArgument; position <= kFirstFileArgument + 1; ++position)
    if (!command_line.has(position)) stop_on_bad_argument(command_line, position);
  XdsTestFiles files{command_line.text(kFirstFileArgument, kFileNameLength),
                     command_line.text(kFirstFileArgument + 1, kFileNameLength),
                     command_line.text(kFirstFileArgument + 2, kFileNameLength)};
  XdsTestData read = read_xds_test_data(files, detector, values.exposure, err);
  TestFilesInput input;
  input.analysis = std::move(read.analysis);
  input.reflections = std::move(read.reflections);
  input.source_lines.push_back(common::free_line(
      "XDS geometry", files.geometry + ";", input.reflections.count(), "reflections of", files.reflections));
  input.source_lines.push_back(common::free_line("background per shell: from", files.background_frame));
  if (read.default_mosaicity)
    input.source_lines.push_back(common::free_line("mosaicity:", kDefaultMosaicityDeg,
                                                   "degrees, the planner's default (the reflection file "
                                                   "gives no REFLECTING_RANGE_E.S.D.)"));
  else
    input.source_lines.push_back(common::free_line("mosaicity:", input.analysis.crystal.mosaicity,
                                                   "degrees, the full width at half maximum of "
                                                   "REFLECTING_RANGE_E.S.D."));
  switch (read.spot_source) {
    case SpotSource::beam_divergence:
      input.source_lines.push_back(common::free_line("spot size: from BEAM_DIVERGENCE_E.S.D."));
      break;
    case SpotSource::test_image:
      input.source_lines.push_back(common::free_line("spot size: measured on", read.measured_spots,
                                                     "spots of", files.background_frame));
      break;
    case SpotSource::default_divergence:
      input.source_lines.push_back(common::free_line(
          "spot size: that of a beam divergence of", static_cast<float>(kDefaultBeamDivergenceEsdDeg),
          "degrees (no BEAM_DIVERGENCE_E.S.D., and too few strong spots on the frame's first image)"));
      break;
  }
  return input;
}

// The readers of the input type in their order. The image analysis and the MOSFLM files see
// the detector's read offset per read.
TestFilesInput read_test_files(const CommandLine& command_line, const DetectorConstants& detector,
                               const CommandLineValues& values, std::ostream& err) {
  if (values.options.input_type == InputType::dials)
    return read_dials_test_files(command_line, detector, values, err);
  if (values.options.input_type == InputType::xds)
    return read_xds_test_files(command_line, detector, values, err);
  TestFilesInput input;
  if (values.options.input_type == InputType::mosflm) {
    const MosflmTestFiles files = mosflm_test_files(command_line, kFirstFileArgument);
    input.analysis = read_mosflm_parameters(
        files.parameters_or_background[0], files.parameters_or_background[1], detector, values.exposure, err);
    input.reflections = read_mosflm_intensities(files.intensities, detector, input.analysis);
    return input;
  }
  const DenzoTestFiles files = denzo_test_files(command_line, values.options.input_type, kFirstFileArgument);
  input.analysis = analyse_test_image(files.image, files.xfiles.front(), detector, values.exposure, err);
  if (values.options.input_type == InputType::xfiles) {
    XFileReflections read =
        read_xfile_reflections(files.xfiles, input.analysis.crystal, input.analysis.symmetry, err);
    input.reflections = std::move(read.reflections);
    input.last_xfile_wavelength = read.wavelength;
  } else if (values.options.input_type == InputType::scalepack) {
    input.reflections = read_sca_file(files.sca, input.analysis.crystal, input.analysis.symmetry, err);
  }
  return input;
}

void run_stages(const CommandLine& command_line, std::ostream& out, std::ostream& err) {
  const DetectorConstants detector = read_detector_description(command_line);
  const CommandLineValues values = read_command_line(command_line);
  const std::vector<ReportFile> reports = wanted_reports(values.file_names);
  TestFilesInput test_files = read_test_files(command_line, detector, values, err);
  const RunContext run = run_context(detector, values, test_files.analysis, test_files.last_xfile_wavelength);
  for (const std::string& line : test_files.source_lines) out << line << '\n';

  // The statistics fit the crystal's model, kept with the crystal for the plan and the reports.
  TestData crystal = run.test_data;
  const auto statistics = std::make_unique<IntensityStatistics>();
  analyse_intensity_statistics(run.parameters, run.file_names, test_files.reflections, crystal, *statistics,
                               err);
  // The damage model is read once, on the plan's shell grid, for the optimisation and the prediction.
  const DamageTable damage =
      read_damage_table(run.file_names.damage_file, run.parameters.s2_min, run.parameters.s2_step, err);
  const auto plan = std::make_unique<PlanResult>();
  plan_collection(run.targets, run.experiment, crystal, run.symmetry, run.parameters, run.limits, run.options,
                  run.file_names, damage, *plan, err);
  refuse_unprintable_doses(*plan, run.experiment, run.parameters);
  write_text_report(run.targets, run.experiment, crystal, run.parameters, run.limits, run.options,
                    run.file_names, *plan, out);
  write_reports(reports, run, crystal, *plan, *statistics);
}

}  // namespace

DetectorConstants read_detector_description(const CommandLine& command_line) {
  for (int position : {1, 2})
    if (command_line.text(position).empty()) stop_on_bad_argument(command_line, position);
  return read_detector_table(command_line.text(1), command_line.text(2, kDetectorNameLength));
}

ExperimentRecord experiment_per_image(const DetectorConstants& detector, std::int32_t read_count,
                                      float overload_level) {
  const auto reads = static_cast<float>(read_count);
  return {detector, detector.read_offset_per_read * reads, detector.read_time_per_read * reads,
          overload_level};
}

RunParameters run_parameters(const TestExposure& exposure, const BeamGeometry& beam,
                             const BackgroundMeasurement& measurement) {
  RunParameters p;
  p.wavelength = beam.wavelength;
  p.distance = beam.distance;
  p.polarisation = beam.polarisation;
  p.spot_axis_1 = beam.spot_axis_1;
  p.spot_axis_2 = beam.spot_axis_2;
  p.spot_angle = beam.spot_angle;
  p.exposure_time = exposure.exposure_time;
  p.read_count = exposure.read_count;
  p.test_speed = measurement.test_speed;
  p.air_length = measurement.air_length;
  p.dose_rate = measurement.dose_rate;
  p.s2_max = measurement.s2_max;
  p.s2_min = measurement.s2_min;
  p.s2_step = measurement.s2_step;
  p.peak_ratio = measurement.peak_ratio;
  p.background_pixels = measurement.background_pixels;
  p.gain = measurement.gain;
  p.background = measurement.background;
  return p;
}

RunContext run_context(const DetectorConstants& detector, const CommandLineValues& values,
                       const TestExposureAnalysis& analysis, std::optional<float> last_xfile_wavelength) {
  RunContext run{experiment_per_image(detector, values.exposure.read_count, analysis.overload_level),
                 run_parameters(values.exposure, analysis.beam, analysis.measurement),
                 analysis.crystal,
                 analysis.symmetry,
                 values.options,
                 values.targets,
                 values.limits,
                 values.file_names};
  if (last_xfile_wavelength) run.parameters.wavelength = *last_xfile_wavelength;
  return run;
}

std::vector<std::string> help_lines() {
  std::vector<std::string> lines = {
      common::free_line(
          "corvan plans the collection of a diffraction data set from processed test exposures."),
      common::free_line("The plan is printed; the plot files and the reports go to the files named."), ""};
  for (std::string& line : usage_synopsis()) lines.push_back(std::move(line));
  for (const char* text :
       {"", "plot files (arguments 28 to 31): a name ending in .svg gets an SVG drawing, any other",
        "   name a Plotmtv file",
        "report files (argument 32): none, or names separated by commas; a name ending in .json",
        "   gets the plan as JSON, in .html a page for a browser with the plots, any other name",
        "   the dna_tables XML report", ""})
    lines.push_back(*text == '\0' ? std::string() : common::free_line(text));
  for (std::string& line : named_options_help()) lines.push_back(std::move(line));
  lines.push_back("");
  lines.push_back(common::free_line("corvan --help prints this text, corvan --version the version."));
  return lines;
}

void print_banner(std::ostream& out) {
  out << " Program Corvan\n";
  out << " Version 3.0.0 //  5.01.2006\n";
}

namespace {

// --help anywhere among named options asks for the help, as it does alone.
bool help_among_named_options(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr || std::string_view(argv[1]).rfind("--", 0) != 0) return false;
  for (int i = 1; i < argc; ++i)
    if (argv[i] != nullptr && std::string_view(argv[i]) == "--help") return true;
  return false;
}

// The positional command line the stages read: as given, or the one named options stand for,
// after the lines that say which values were read from the files.
CommandLine stage_command_line(CommandLine given, std::ostream& out) {
  if (!is_named_form(given)) return given;
  NamedRun named = positional_form(given);
  for (const std::string& line : named.values_read) out << line << '\n';
  return std::move(named.positional);
}

}  // namespace

int run_corvan(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  if (help_among_named_options(argc, argv)) {
    for (const std::string& line : help_lines()) out << line << '\n';
    return 0;
  }
  switch (common::info_request(argc, argv)) {
    case common::InfoRequest::help:
      for (const std::string& line : help_lines()) out << line << '\n';
      return 0;
    case common::InfoRequest::version:
      out << "corvan " << common::kPlannerVersion << '\n';
      return 0;
    case common::InfoRequest::none:
      break;
  }
  print_banner(out);
  try {
    const CommandLine command_line = stage_command_line(make_command_line(argc, argv), out);
    run_stages(command_line, out, err);
  } catch (const common::RunStop& stop) {
    out.flush();
    std::ostream& stream = stop.stream == common::Stream::standard_error ? err : out;
    for (const auto& line : stop.lines) stream << line << '\n';
    stream.flush();
    return stop.exit_status;
  } catch (const std::bad_alloc&) {
    // A run whose tables do not fit in memory ends with a message, not an abort.
    out.flush();
    err << common::free_line("*** Not enough memory for this run of corvan") << '\n';
    return 1;
  }
  return 0;
}

}  // namespace corvan
