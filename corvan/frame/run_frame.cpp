// The corvan run: banner, then the stages in their fixed order.
#include "corvan/frame/run_frame.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "common/fixed_format.hpp"
#include "common/run_stop.hpp"
#include "corvan/frame/command_line.hpp"
#include "corvan/frame/run_records.hpp"
#include "corvan/inputs/background_analysis.hpp"
#include "corvan/inputs/detector_table.hpp"
#include "corvan/inputs/xfile_reader.hpp"
#include "corvan/plan/plan_driver.hpp"
#include "corvan/statistics/intensity_statistics.hpp"

namespace corvan {
namespace {

// Input types whose reflection readers this version does not have end the run before
// anything is planned from them.
void refuse_unread_input(char input_type) {
  if (input_type == 'm')
    throw common::RunStop(
        {common::free_line("*** MOSFLM test data cannot be read by this version of corvan")},
        common::Stream::standard_error, 1);
  if (input_type == 's')
    throw common::RunStop(
        {common::free_line("*** SCALEPACK test data cannot be read by this version of corvan")},
        common::Stream::standard_error, 1);
}

void run_stages(const CommandLine& command_line, RunRecords& run, std::ostream& out, std::ostream& err) {
  read_detector_description(command_line, run.experiment);
  const int file_arg_index =
      read_command_line(command_line, run.parameters, run.options, run.targets, run.file_names, run.limits);

  refuse_unread_input(run.options.input_type);
  analyse_test_image(command_line, file_arg_index, run.experiment, run.test_data, run.parameters, err);
  constants_per_image(run.experiment, run.parameters);

  if (run.options.input_type == 'x')
    read_xfile_reflections(command_line, file_arg_index, run.test_data, run.parameters, run.reflections, err);
  // Kept for the rest of the run with the model in test_data.
  const auto statistics = std::make_unique<IntensityStatistics>();
  analyse_intensity_statistics(run.parameters, run.file_names, run.reflections, run.test_data, *statistics, err);
  plan_collection(run.targets, run.experiment, run.test_data, run.parameters, run.limits, run.options,
                  run.file_names, run.plan, out, err);
}

}  // namespace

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
