// The corvan run: banner, then the stages in their fixed order.
#include "corvan/frame/run_frame.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/fixed_format.hpp"
#include "common/run_stop.hpp"
#include "corvan/frame/command_line.hpp"
#include "corvan/frame/run_records.hpp"
#include "corvan/inputs/background_analysis.hpp"
#include "corvan/inputs/damage_table.hpp"
#include "corvan/inputs/detector_table.hpp"
#include "corvan/inputs/mosflm_reader.hpp"
#include "corvan/inputs/scalepack_reader.hpp"
#include "corvan/inputs/xfile_reader.hpp"
#include "corvan/plan/plan_driver.hpp"
#include "corvan/reports/text_report.hpp"
#include "corvan/reports/xml_report.hpp"
#include "corvan/statistics/intensity_statistics.hpp"

namespace corvan {
namespace {

// The test files of the DENZO input types: the image, then one or more x-files. The names are
// taken whole: a path cut to a fixed length would open another file or none.
struct DenzoTestFiles {
  std::string image;
  std::vector<std::string> xfiles;
  std::string sca;  // type s: the merged reflections, after the one x-file
};

DenzoTestFiles denzo_test_files(const CommandLine& command_line, char input_type, int first_file_position) {
  if (!command_line.has(first_file_position + 1)) stop_on_bad_argument(command_line, first_file_position + 1);
  DenzoTestFiles files;
  files.image = command_line.text(first_file_position, kFileNameLength);
  if (input_type == 's') {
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

void run_stages(const CommandLine& command_line, RunRecords& run, std::ostream& out, std::ostream& err) {
  read_detector_description(command_line, run.experiment);
  const int file_arg_index =
      read_command_line(command_line, run.parameters, run.options, run.targets, run.file_names, run.limits);

  if (run.options.input_type == 'm') {
    const MosflmTestFiles files = mosflm_test_files(command_line, file_arg_index);
    read_mosflm_parameters(files.parameters_or_background[0], files.parameters_or_background[1],
                           run.experiment, run.test_data, run.parameters, err);
    constants_per_image(run.experiment, run.parameters);
    read_mosflm_intensities(files.intensities, run.experiment, run.parameters, run.test_data,
                            run.reflections);
  } else {
    const DenzoTestFiles files = denzo_test_files(command_line, run.options.input_type, file_arg_index);
    analyse_test_image(files.image, files.xfiles.front(), run.experiment, run.test_data, run.parameters, err);
    constants_per_image(run.experiment, run.parameters);
    if (run.options.input_type == 'x')
      read_xfile_reflections(files.xfiles, run.test_data, run.parameters, run.reflections, err);
    else if (run.options.input_type == 's')
      read_sca_file(files.sca, run.test_data, run.reflections);
  }
  // Kept for the rest of the run with the model in test_data.
  const auto statistics = std::make_unique<IntensityStatistics>();
  analyse_intensity_statistics(run.parameters, run.file_names, run.reflections, run.test_data, *statistics, err);
  // The damage model is read once, on the plan's shell grid, for the optimisation and the prediction.
  DamageTable damage;
  read_damage_table(run.file_names.damage_file, run.parameters.s2_min, run.parameters.s2_step, damage, err);
  plan_collection(run.targets, run.experiment, run.test_data, run.parameters, run.limits, run.options,
                  run.file_names, damage, run.plan, err);
  write_text_report(run.targets, run.experiment, run.test_data, run.parameters, run.limits, run.options,
                    run.file_names, run.plan, out);
  if (xml_report_wanted(run.file_names))
    write_xml_report(run.targets, run.experiment, run.test_data, run.parameters, run.limits, run.options,
                     run.file_names, run.plan);
}

}  // namespace

void read_detector_description(const CommandLine& command_line, ExperimentRecord& experiment) {
  for (int position : {1, 2})
    if (command_line.text(position).empty()) stop_on_bad_argument(command_line, position);
  read_detector_table(command_line.text(1), command_line.text(2, kDetectorNameLength), experiment);
}

void constants_per_image(ExperimentRecord& experiment, const RunParameters& parameters) {
  experiment.read_offset *= static_cast<float>(parameters.read_count);
  experiment.read_time *= static_cast<float>(parameters.read_count);
}

void print_banner(std::ostream& out) {
  out << " Program Corvan\n";
  out << " Version 3.0.0 //  5.01.2006\n";
}

int run_corvan(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  print_banner(out);
  try {
    const CommandLine command_line = make_command_line(argc, argv);
    // The records live for the whole run; the reflection list alone is some megabytes.
    const auto run = std::make_unique<RunRecords>();
    run_stages(command_line, *run, out, err);
  } catch (const common::RunStop& stop) {
    out.flush();
    std::ostream& stream = stop.stream == common::Stream::standard_error ? err : out;
    for (const auto& line : stop.lines) stream << line << '\n';
    stream.flush();
    return stop.exit_status;
  }
  return 0;
}

}  // namespace corvan
