// Speed of the heaviest meridant run: ALIGN ALL on a triclinic 60 x 70 x 80 A crystal to 1.8 A
// with the six default completeness targets, the whole run with its printed tables discarded.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>

#include "meridant/run/run_driver.hpp"
#include "tests/meridant/xfile_fixture.hpp"

namespace {

struct DiscardBuffer : std::streambuf {
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

meridant::RunClock still_clock() {
  return {[] { return std::string("Tue Mar  3 09:05:07 2026"); }, [] { return 0.0; }};
}

void align_all(benchmark::State& state) {
  meridant_test::ScratchDir dir;  // the run writes its PostScript, new x-file and result files here
  meridant_test::GeneratedXFile gen;
  gen.cell = {60.0, 70.0, 80.0, 88.0, 95.0, 102.0};
  gen.resolution = {50.0, 1.8};
  gen.distance = 150.0;
  const std::string x = dir.write("triclinic.x", meridant_test::xfile_text(gen));
  const std::string keywords = "XFILE " + x + "\nSPACE GROUP P1\nALIGN ALL\n";
  DiscardBuffer buffer;
  std::ostream out(&buffer);
  for (auto _ : state) {
    std::istringstream in(keywords);
    benchmark::DoNotOptimize(meridant::run_meridant(in, out, still_clock()));
  }
}

BENCHMARK(align_all)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false);

}  // namespace

BENCHMARK_MAIN();
