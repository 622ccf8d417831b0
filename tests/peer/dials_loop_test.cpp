// The loop through DIALS, a processing program no one here wrote: a generated sweep imported, indexed and
// integrated by DIALS, then planned by corvan from DIALS' files and, as the baseline, from the sweep's
// x-files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/file_text.hpp"
#include "tests/fixtures/scratch_folder.hpp"
#include "tools/exposure/dials_exposure.hpp"

namespace {

namespace fs = std::filesystem;

// The sweep: thirty one-degree images of a monoclinic crystal of 50 to 60 A on a detector of
// 500 x 600 pixels with the beam at its centre, enough for DIALS to index and integrate some
// twenty thousand reflections in a minute or two.
constexpr int kImages = 30;
constexpr double kRotationStepDeg = 1.0;
constexpr double kResolutionToleranceA = 0.06;

exposure::ExposureRecipe sweep_recipe() {
  exposure::ExposureRecipe r;
  r.cell = {52.0, 58.0, 56.0, 90.0, 104.0, 90.0};
  r.space_group = "P21";
  r.missetting_deg = {20.0, -35.0, 50.0};
  r.mosaicity_deg = 0.3;
  r.scale = 0.2;
  r.b_factor = 22.0;
  r.wavelength = 1.0;
  r.distance_mm = 100.0;
  r.pixels_x = 500;  // fast: along the spindle
  r.pixels_y = 600;  // slow
  r.pixel_size_mm = 0.172;
  r.beam_x_mm = 0.5 * r.pixels_y * r.pixel_size_mm;
  r.beam_y_mm = 0.5 * r.pixels_x * r.pixel_size_mm;
  // A photon-counting detector: no read offset, no dark signal, a synchrotron's polarisation.
  r.read_offset = 0.0;
  r.dark_rate = 0.0;
  r.polarisation = 0.998;
  r.oscillation_start = 0.0;
  r.oscillation_end = 1.0;
  r.exposure_time = 1.0;
  r.detector_name = "gensweep";
  return r;
}

bool on_path(const std::string& program) {
  return std::system(("command -v " + program + " > /dev/null 2>&1").c_str()) == 0;
}

// Runs a command in the folder, its output into the log; true when it succeeds.
bool run_in(const fixtures::ScratchFolder& folder, const std::string& command, const std::string& log) {
  const std::string line = "cd '" + folder.path("") + "' && " + command + " > '" + log + "' 2>&1";
  return std::system(line.c_str()) == 0;
}

struct Plan {
  double scale = 0, b_factor = 0, resolution = 0, rotation = 0;
};

Plan plan_of(const std::string& json_path) {
  const auto j = nlohmann::json::parse(fixtures::file_contents(json_path));
  Plan p;
  p.scale = j.at("crystal").at("scale").get<double>();
  p.b_factor = j.at("crystal").at("b_factor_A2").get<double>();
  p.resolution = j.at("resolution_limit").at("resolution_A").get<double>();
  const double start = j.at("rotation").at("phi_start_deg").get<double>();
  const double end = j.at("rotation").at("phi_end_deg").get<double>();
  p.rotation = end > start ? end - start : end + 360.0 - start;
  return p;
}

// corvan's 32 arguments for the test exposure of one second, read once.
std::string corvan_arguments(const std::string& detector, char input_type, const std::string& report) {
  return "detector-inf.dat " + detector + " 1 1 0 0.1 5 3600 0 0 t " + input_type +
         " 0.1 none n 3 0 0 0 0 0 4 0 0 0.95 none spare phimax.mtv complit.mtv error.mtv wilson.mtv " +
         report;
}

// The range of each "Shortest oscillation range possible:" block of a meridant run: the number
// after the colon two lines below the heading.
std::vector<double> shortest_ranges(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::vector<double> ranges;
  for (std::size_t i = 0; i + 2 < lines.size(); ++i)
    if (lines[i].find("Shortest oscillation range possible:") != std::string::npos)
      ranges.push_back(std::stod(lines[i + 2].substr(lines[i + 2].find(':') + 1)));
  return ranges;
}

// meridant on a keyword stream written into the folder; its printed lines.
std::string meridant_on(const fixtures::ScratchFolder& folder, const std::string& name,
                        const std::string& keywords) {
  const std::string input = name + ".kw", log = name + ".txt";
  std::ofstream(folder.path(input)) << keywords;
  const std::string meridant = MERIDANT_BIN;
  run_in(folder, "'" + meridant + "' < " + input, log);
  return fixtures::file_contents(folder.path(log));
}

TEST(DialsLoop, DialsIntegratedSweepPlansAsTheSweepsXFiles) {
  if (!on_path("dials.import"))
    GTEST_SKIP() << "dials.import is not on PATH: the loop through DIALS needs the Debian package dials "
                    "(scripts/setup --peer installs it)";
  fixtures::ScratchFolder folder;
  const exposure::ExposureRecipe recipe = sweep_recipe();
  const exposure::SweepFiles sweep = exposure::write_sweep(recipe, folder.path(""), "sweep", kImages);
  folder.write("detector-inf.dat", exposure::detector_table(recipe));

  // DIALS, told nothing but the space group: the geometry comes from the images' headers.
  ASSERT_TRUE(run_in(folder, "dials.import sweep_0*.cbf", "import.log"))
      << fixtures::file_contents(folder.path("import.log"));
  ASSERT_TRUE(run_in(folder, "dials.find_spots imported.expt nproc=2", "find_spots.log"))
      << fixtures::file_contents(folder.path("find_spots.log"));
  ASSERT_TRUE(run_in(folder, "dials.index imported.expt strong.refl space_group=P21", "index.log"))
      << fixtures::file_contents(folder.path("index.log"));
  ASSERT_TRUE(run_in(folder, "dials.integrate indexed.expt indexed.refl background.algorithm=glm nproc=2",
                     "integrate.log"))
      << fixtures::file_contents(folder.path("integrate.log"));

  const std::string corvan = CORVAN_BIN;
  ASSERT_TRUE(run_in(folder,
                     "'" + corvan + "' " + corvan_arguments("gensweep", 'd', "dials.json") +
                         " integrated.expt integrated.refl",
                     "corvan-dials.txt"))
      << fixtures::file_contents(folder.path("corvan-dials.txt"));
  std::string xfiles;
  for (const auto& x : sweep.xfiles) xfiles += " " + fs::path(x).filename().string();
  ASSERT_TRUE(run_in(folder,
                     "'" + corvan + "' " + corvan_arguments("gensweep-cbf", 'x', "xfiles.json") +
                         " sweep_00001.cbf" + xfiles,
                     "corvan-xfiles.txt"))
      << fixtures::file_contents(folder.path("corvan-xfiles.txt"));

  const Plan dials = plan_of(folder.path("dials.json")), xfile = plan_of(folder.path("xfiles.json"));
  std::cout << "scale " << dials.scale << " (x-files " << xfile.scale << "), B " << dials.b_factor
            << " (x-files " << xfile.b_factor << "), rotation " << dials.rotation << " (x-files "
            << xfile.rotation << ") degrees, resolution " << dials.resolution << " (x-files "
            << xfile.resolution << ") A\n";
  // The same crystal by either route: scale and B within 5 %, the rotation within the one
  // degree the coverage tables count in.
  EXPECT_NEAR(dials.scale, xfile.scale, 0.05 * xfile.scale);
  EXPECT_NEAR(dials.b_factor, xfile.b_factor, 0.05 * xfile.b_factor);
  EXPECT_NEAR(dials.rotation, xfile.rotation, kRotationStepDeg);
  // DIALS integrates each spot over some 85 foreground pixels an image, its 3 sigma profile
  // mask, where the x-files' mask has 21 spot cells: four times the background under a spot
  // predicts a lower I/sigma in the outer shells, and the limit the hour buys lies some
  // 0.06 A lower (1.42 against 1.37 A for this crystal; the plans print +-0.05 for either).
  EXPECT_NEAR(dials.resolution, xfile.resolution, kResolutionToleranceA);

  // meridant from DIALS' refined experiment and from the generator's first x-file, on the same
  // detector: the same shortest ranges within a degree.
  const std::string search = "FORMAT DIP2000\nSPACE GROUP P21\nRESOLUTION 30 2.0\nCOMPLETENESS 95 90 80\n";
  const std::string from_expt = meridant_on(folder, "meridant-expt", "EXPT integrated.expt\n" + search);
  const std::string from_xfile =
      meridant_on(folder, "meridant-xfile",
                  "XFILE " + fs::path(sweep.xfiles.front()).filename().string() + "\n" + search);
  const std::vector<double> want = shortest_ranges(from_xfile), got = shortest_ranges(from_expt);
  ASSERT_EQ(want.size(), 3u) << from_xfile;
  ASSERT_EQ(got.size(), want.size()) << from_expt;
  for (std::size_t i = 0; i < want.size(); ++i) {
    std::cout << "meridant shortest range, target " << i << ": " << got[i] << " (x-file " << want[i] << ")\n";
    EXPECT_NEAR(got[i], want[i], 1.0) << "target " << i;
  }

  // The same integration as XDS' files, as DIALS writes them: XPARM.XDS by dxtbx's XDS writer
  // and XDS_ASCII.HKL (free format) by dials.export. dials.export format=xds would write
  // XPARM.XDS only after XDS.INP, whose DETECTOR= it looks up in dxtbx's library of detectors by
  // pixel count and size; the sweep's 500 x 600 panel is in none, so it stops there ("detector
  // SENSOR_UNKNOWN 500 600 172 172 unknown"). The script makes the same calls as its export does
  // after XDS.INP (the crystal in its reference setting, the real axes the rows of A inverse),
  // under the interpreter DIALS' programs run in. XDS' files hold no background: the sweep's
  // first image gives it, as it gives the x-files' plan.
  folder.write("xparm.py",
               "from dxtbx.model.experiment_list import ExperimentListFactory\n"
               "from dxtbx.serialize import xds\n"
               "from scitbx import matrix\n"
               "e = ExperimentListFactory.from_json_file('integrated.expt')[0]\n"
               "s = e.imageset\n"
               "s.set_detector(e.detector); s.set_beam(e.beam)\n"
               "s.set_goniometer(e.goniometer); s.set_scan(e.scan)\n"
               "g = e.crystal.get_space_group()\n"
               "c = e.crystal.change_basis(g.info().change_of_basis_op_to_reference_setting())\n"
               "a = matrix.sqr(c.get_A()).inverse().elems\n"
               "number = c.get_space_group().type().number()\n"
               "open('XPARM.XDS', 'w').write(xds.to_xds(s).xparm_xds(a[:3], a[3:6], a[6:9], number))\n");
  ASSERT_TRUE(
      run_in(folder, "\"$(sed -n '1s/^#!//p' \"$(command -v dials.export)\")\" xparm.py", "xparm.log"))
      << fixtures::file_contents(folder.path("xparm.log"));
  ASSERT_TRUE(run_in(folder,
                     "dials.export integrated.expt integrated.refl format=xds_ascii "
                     "xds_ascii.hklout=XDS_ASCII.HKL",
                     "export-xds-ascii.log"))
      << fixtures::file_contents(folder.path("export-xds-ascii.log"));
  ASSERT_TRUE(run_in(folder,
                     "'" + corvan + "' " + corvan_arguments("gensweep-cbf", 'p', "xds.json") +
                         " XPARM.XDS XDS_ASCII.HKL sweep_00001.cbf",
                     "corvan-xds.txt"))
      << fixtures::file_contents(folder.path("corvan-xds.txt"));
  const Plan xds = plan_of(folder.path("xds.json"));
  std::cout << "XDS files: scale " << xds.scale << " (x-files " << xfile.scale << "), B " << xds.b_factor
            << " (x-files " << xfile.b_factor << "), rotation " << xds.rotation << " (x-files "
            << xfile.rotation << ") degrees, resolution " << xds.resolution << " (x-files "
            << xfile.resolution << ") A\n";
  EXPECT_NEAR(xds.scale, xfile.scale, 0.05 * xfile.scale);
  EXPECT_NEAR(xds.b_factor, xfile.b_factor, 0.05 * xfile.b_factor);
  EXPECT_NEAR(xds.rotation, xfile.rotation, kRotationStepDeg);
  EXPECT_NEAR(xds.resolution, xfile.resolution, kResolutionToleranceA);
}

}  // namespace
