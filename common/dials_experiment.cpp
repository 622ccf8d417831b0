// Reads a DIALS experiment list (.expt, JSON): beam, detector panel, goniometer, scan, crystal and profile of
// one experiment.
#include "common/dials_experiment.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/fixed_format.hpp"
#include "common/run_stop.hpp"

namespace common {
namespace {

using nlohmann::json;

// The exit status that `fail` receives for every refusal of this reader.
constexpr int kReaderStatus = 1;
// The profile model of DIALS' rotation integration: a Gaussian of sigma_m in the rotation.
constexpr const char* kGaussianProfile = "gaussian_rs";

// Every message of the reader names the file and, where it can, the field.
[[noreturn]] void refuse(const std::string& path, const std::string& field, const std::string& why) {
  // With no field the message carries only the reason; with one it reads "field: reason", for
  // example "beam[0].wavelength: is not positive".
  fail({free_line("*** DIALS experiment list", path + ":", field.empty() ? why : field + ": " + why)},
       Stream::standard_error, kReaderStatus);
}

// The crystal's axes must be those of a crystal: of a length between a bond's and the largest
// cells', and spanning a cell that is not flat.
void check_crystal_axes(const std::string& path, const std::string& where, const std::array<Vec3d, 3>& axes) {
  // These names only point the message at the axis that failed.
  constexpr const char* kNames[3] = {"real_space_a", "real_space_b", "real_space_c"};
  // The product of the three edge lengths is the volume of a right-angled cell with those edges,
  // so the flatness test below does not depend on the cell's size.
  double product = 1.0;
  for (std::size_t i = 0; i < 3; ++i) {
    const double edge = length(axes[i]);
    // The test is written as a negated range so that a NaN or infinite length is refused as well.
    if (!(edge >= kShortestCrystalAxis && edge <= kLongestCrystalAxis))
      refuse(path, where + "." + kNames[i],
             free_line("is", edge, "A long; no crystal has an axis shorter than", kShortestCrystalAxis,
                       "A or longer than", kLongestCrystalAxis, "A")
                 .substr(1));
    product *= edge;
  }
  // The triple product gives the cell volume; `fabs` lets left-handed axes pass too.
  const double volume = std::fabs(dot(axes[0], cross(axes[1], axes[2])));
  // Volume over the product of the edges is 1 for right-angled axes. For example, edges of 10, 10
  // and 10 A spanning a volume of 5 give 5 < 0.01 * 1000 = 10, so the cell is refused.
  if (!(volume >= kFlattestCell * product))
    refuse(path, where, "real_space_a, b and c lie in one plane: they span no cell");
}

// One JSON object of the file with the path of names that leads to it, for messages.
struct Node {
  // Both `file` and `value` are references, so the path string and the parsed document must
  // outlive every Node made from them.
  const std::string& file;
  const json& value;
  // A dotted path such as "beam[0].direction"; it is empty only at the root, so top-level keys
  // appear bare.
  std::string where;

  // A missing key refuses at once instead of returning an empty node, so callers never test the
  // result. The message names the full path of the key.
  Node member(const std::string& key) const {
    if (!value.is_object()) refuse(file, where, "is not an object");
    const auto found = value.find(key);
    if (found == value.end()) refuse(file, where.empty() ? key : where + "." + key, "is missing");
    return {file, *found, where.empty() ? key : where + "." + key};
  }
  // Never refuses, which suits optional fields; on a non-object it answers false.
  bool has(const std::string& key) const { return value.is_object() && value.contains(key); }
  // Bounds are checked here, so a reference past a model list is refused with the list's length.
  Node element(std::size_t i) const {
    if (!value.is_array()) refuse(file, where, "is not a list");
    if (i >= value.size())
      refuse(file, where,
             "has " + std::to_string(value.size()) + " entries, entry " + std::to_string(i) + " is named");
    return {file, value[i], where + "[" + std::to_string(i) + "]"};
  }
  std::size_t size() const {
    if (!value.is_array()) refuse(file, where, "is not a list");
    return value.size();
  }
  double number() const {
    if (!value.is_number()) refuse(file, where, "is not a number");
    const double x = value.get<double>();
    if (!std::isfinite(x)) refuse(file, where, "is not a finite number");
    return x;
  }
  int integer() const {
    // A number written with a fraction or exponent is refused here. The range check below makes
    // the cast to int exact.
    if (!value.is_number_integer()) refuse(file, where, "is not a whole number");
    const auto x = value.get<std::int64_t>();
    if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max())
      refuse(file, where, "is out of range");
    return static_cast<int>(x);
  }
  // A reference from an experiment to an entry of a model list: a whole number from 0.
  std::size_t index() const {
    // Going through `integer` refuses non-whole and out-of-range values before the sign is tested.
    const int i = integer();
    if (i < 0) refuse(file, where, "is negative");
    return static_cast<std::size_t>(i);
  }
  std::string text() const {
    if (!value.is_string()) refuse(file, where, "is not a text");
    return value.get<std::string>();
  }
  template <std::size_t N>
  std::array<double, N> numbers() const {
    // `size()` also refuses a value that is not a list, so `numbers<N>` needs no check of its own.
    if (size() != N) refuse(file, where, "must hold " + std::to_string(N) + " numbers");
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = element(i).number();
    return out;
  }
  Vec3d direction() const {
    const Vec3d v = numbers<3>();
    // Only a zero vector is refused; the vector is not normalised and keeps its length.
    if (!(length(v) > 0.0)) refuse(file, where, "is a zero vector, no direction");
    return v;
  }
  // DIALS writes a 3 x 3 matrix as nine numbers row by row.
  Mat33d matrix() const {
    const auto e = numbers<9>();
    // Entries e[0..2] form the first row, e[3..5] the second and e[6..8] the third.
    return Mat33d::from_rows({e[0], e[1], e[2]}, {e[3], e[4], e[5]}, {e[6], e[7], e[8]});
  }
};

json parse_file(const std::string& path) {
  // A folder gets its own message rather than an open or parse failure.
  if (std::filesystem::is_directory(path)) refuse(path, "", "is a folder, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) refuse(path, "", "cannot be opened");
  try {
    // `refuse` never returns, so the catch branches need no return of their own.
    return json::parse(in);
  } catch (const json::parse_error& error) {
    refuse(path, "", std::string("is no complete JSON text (") + error.what() + ")");
  } catch (const json::exception& error) {
    // A number beyond a double's range fails while it is parsed, before any field is looked at.
    refuse(path, "", std::string("holds a number no double holds (") + error.what() + ")");
  }
}

// The chosen experiment is counted from 0. When none is given, the list must hold exactly one
// experiment.
std::size_t chosen_experiment(const Node& list, std::optional<std::size_t> chosen) {
  const std::size_t count = list.size();
  if (count == 0) refuse(list.file, list.where, "holds no experiment");
  if (chosen) {
    if (*chosen >= count)
      refuse(list.file, list.where,
             "holds " + std::to_string(count) + " experiments, experiment " + std::to_string(*chosen) +
                 " (counted from 0) is chosen");
    return *chosen;
  }
  // When a list of several experiments has no choice, it is refused rather than silently reading
  // experiment 0.
  if (count > 1)
    refuse(list.file, list.where,
           "holds " + std::to_string(count) +
               " experiments; choose one by ending the file name in :N, N counted from 0");
  return 0;
}

// The model an experiment names: entry `reference` of the file's list of that kind.
Node model(const Node& root, const Node& experiment, const std::string& kind) {
  // Checking here gives "names no X" at the experiment instead of a missing-key message.
  if (!experiment.has(kind)) refuse(root.file, experiment.where, "names no " + kind);
  // For example, an experiment holding "beam": 1 with a top-level beam list of two entries yields
  // the node "beam[1]".
  return root.member(kind).element(experiment.member(kind).index());
}

DialsPanel read_panel(const Node& panel) {
  DialsPanel p;
  p.fast_axis = panel.member("fast_axis").direction();
  p.slow_axis = panel.member("slow_axis").direction();
  p.origin_mm = panel.member("origin").numbers<3>();
  const Node size = panel.member("image_size");
  // Both pixel counts must be whole numbers above zero; 0 or a negative count is refused.
  if (size.size() != 2) refuse(size.file, size.where, "must give two pixel counts");
  for (std::size_t i = 0; i < 2; ++i) {
    p.image_size[i] = size.element(i).integer();
    if (p.image_size[i] <= 0) refuse(size.file, size.where, "must be two positive pixel counts");
  }
  p.pixel_size_mm = panel.member("pixel_size").numbers<2>();
  if (!(p.pixel_size_mm[0] > 0.0 && p.pixel_size_mm[1] > 0.0))
    refuse(panel.file, panel.where + ".pixel_size", "must be two positive sizes");
  // The trusted range is taken as two finite numbers and is not checked further.
  p.trusted_range = panel.member("trusted_range").numbers<2>();
  // Fast and slow span the panel; parallel axes span no plane.
  if (!(length(cross(p.fast_axis, p.slow_axis)) > 0.5 * length(p.fast_axis) * length(p.slow_axis)))
    refuse(panel.file, panel.where, "fast_axis and slow_axis span no plane (they are not at right angles)");
  return p;
}

// `read_panel` has already ensured that fast and slow are not parallel, so `l` is above zero.
Vec3d unit_normal(const DialsPanel& p) {
  const Vec3d n = cross(p.fast_axis, p.slow_axis);
  const double l = length(n);
  return {n[0] / l, n[1] / l, n[2] / l};
}

// A detector of several panels is one flat detector only when every panel lies in the first
// one's plane.
void check_one_plane(const Node& panels, const std::vector<DialsPanel>& read) {
  // `read` is non-empty, because the caller refuses an empty panel list before this is called.
  const Vec3d normal = unit_normal(read.front());
  const double offset = dot(read.front().origin_mm, normal);
  // The offset tolerance scales with the smaller pixel side. For example, 0.075 mm pixels allow
  // 0.1 * 0.075 = 0.0075 mm.
  const double pixel = std::min(read.front().pixel_size_mm[0], read.front().pixel_size_mm[1]);
  for (std::size_t i = 1; i < read.size(); ++i) {
    const Vec3d n = unit_normal(read[i]);
    // The angle lies between 0 and 180 degrees, so a panel whose normal is reversed measures 180
    // and is refused.
    const double angle = deg(std::atan2(length(cross(n, normal)), dot(n, normal)));
    // Each panel's origin is measured along panel 0's normal and compared with panel 0's own
    // offset.
    const double apart = std::fabs(dot(read[i].origin_mm, normal) - offset);
    if (!(angle <= kCoplanarAngleDeg && apart <= kCoplanarOffsetPixels * pixel))
      refuse(panels.file, panels.where,
             "panel " + std::to_string(i) + " does not lie in the plane of panel 0 (normals " +
                 free_line(static_cast<float>(angle)).substr(1) + " degrees apart, planes " +
                 free_line(static_cast<float>(apart)).substr(1) +
                 " mm apart): a detector of panels in several planes cannot be planned on");
  }
}

void read_goniometer(const Node& goniometer, DialsExperiment& e) {
  if (goniometer.has("axes")) {
    // Several axes, listed from the crystal outwards: those inside the scan axis make the fixed
    // rotation, those outside it the setting rotation.
    const Node axes = goniometer.member("axes"), angles = goniometer.member("angles");
    const std::size_t count = axes.size();
    if (angles.size() != count) refuse(goniometer.file, angles.where, "must give one angle per axis");
    // The scan axis is named by its position in `axes`, counted from 0.
    const std::size_t scan_axis = goniometer.member("scan_axis").index();
    if (scan_axis >= count) refuse(goniometer.file, goniometer.where + ".scan_axis", "names no axis");
    // Each turn is multiplied on the left, so outer axes end up outermost. With four axes and
    // scan_axis 1: fixed = R0 and setting = R3 R2.
    for (std::size_t i = 0; i < count; ++i) {
      // Angles are in degrees, as `rotation_about` takes them.
      const Mat33d turn = rotation_about(axes.element(i).direction(), angles.element(i).number());
      if (i < scan_axis) e.fixed_rotation = multiply(turn, e.fixed_rotation);
      if (i > scan_axis) e.setting_rotation = multiply(turn, e.setting_rotation);
    }
    e.rotation_axis = axes.element(scan_axis).direction();
    return;
  }
  // This is the single-axis form; an absent matrix keeps the identity that `DialsExperiment`
  // starts with.
  e.rotation_axis = goniometer.member("rotation_axis").direction();
  if (goniometer.has("fixed_rotation")) e.fixed_rotation = goniometer.member("fixed_rotation").matrix();
  if (goniometer.has("setting_rotation")) e.setting_rotation = goniometer.member("setting_rotation").matrix();
}

DialsScan read_scan(const Node& scan) {
  DialsScan s;
  const Node range = scan.member("image_range");
  if (range.size() != 2) refuse(scan.file, range.where, "must give the first and the last image");
  s.first_image = range.element(0).integer();
  s.last_image = range.element(1).integer();
  // A range of one image, such as [1, 1], is allowed.
  if (s.last_image < s.first_image) refuse(scan.file, range.where, "ends before it starts");
  const auto oscillation = scan.member("oscillation").numbers<2>();
  s.start_deg = oscillation[0];
  s.width_deg = oscillation[1];
  if (!(s.width_deg > 0.0))
    refuse(scan.file, scan.where + ".oscillation",
           "width is not positive: a still or a scan turning backwards is no rotation to plan from");
  const Node times = scan.member("exposure_time");
  // Unsigned arithmetic wraps both casts alike, so the difference is exact. For example, first =
  // -5 and last = 4 give 10 images.
  const std::size_t images =
      static_cast<std::size_t>(s.last_image) - static_cast<std::size_t>(s.first_image) + 1;
  // The image count is bounded before any exposure time is read.
  if (images > kDialsScanImages) refuse(scan.file, range.where, "spans more images than any scan holds");
  if (times.size() == 0) refuse(scan.file, times.where, "is empty");
  // At most `images` times are read; extra entries are ignored, and a shorter list gives fewer
  // entries than images.
  for (std::size_t i = 0; i < times.size() && i < images; ++i) {
    const double t = times.element(i).number();
    // The negated test refuses zero as well as negative times.
    if (!(t > 0.0)) refuse(scan.file, times.element(i).where, "is not a positive time");
    s.exposure_time_s.push_back(t);
  }
  return s;
}

}  // namespace

DialsExperiment read_dials_experiment(const std::string& path, std::optional<std::size_t> chosen) {
  // `document` lives until this function returns, which keeps every Node built on it valid.
  const json document = parse_file(path);
  const Node root{path, document, ""};
  const Node list = root.member("experiment");
  DialsExperiment e;
  e.path = path;
  e.index = chosen_experiment(list, chosen);
  const Node experiment = list.element(e.index);
  // The identifier is optional and stays empty without one.
  if (experiment.has("identifier")) e.identifier = experiment.member("identifier").text();

  const Node beam = model(root, experiment, "beam");
  e.wavelength = beam.member("wavelength").number();
  // The negated test refuses zero as well as negative wavelengths.
  if (!(e.wavelength > 0.0)) refuse(path, beam.where + ".wavelength", "is not positive");
  e.beam_direction = beam.member("direction").direction();
  // Polarization is optional; without it the fraction stays 0 and the normal stays a zero vector.
  if (beam.has("polarization_fraction"))
    e.polarization_fraction = beam.member("polarization_fraction").number();
  if (beam.has("polarization_normal"))
    e.polarization_normal = beam.member("polarization_normal").numbers<3>();

  // Only the detector's panels are read.
  const Node panels = model(root, experiment, "detector").member("panels");
  if (panels.size() == 0) refuse(path, panels.where, "holds no panel");
  if (panels.size() > kDialsPanels) refuse(path, panels.where, "holds more panels than any detector has");
  for (std::size_t i = 0; i < panels.size(); ++i) e.panels.push_back(read_panel(panels.element(i)));
  // The plane test runs after every panel is read, because it measures each panel against panel 0.
  check_one_plane(panels, e.panels);

  // Checked here, rather than inside `model`, so the message can say why a goniometer is required.
  if (!experiment.has("goniometer"))
    refuse(path, experiment.where, "names no goniometer: a still is no rotation to plan from");
  read_goniometer(model(root, experiment, "goniometer"), e);
  if (!experiment.has("scan"))
    refuse(path, experiment.where, "names no scan: the rotation it measured is unknown");
  e.scan = read_scan(model(root, experiment, "scan"));
  if (!experiment.has("crystal"))
    refuse(path, experiment.where, "names no crystal: the images were not indexed");
  const Node crystal = model(root, experiment, "crystal");
  // The axes are read with `numbers<3>`, not `direction`, so a zero axis reaches
  // `check_crystal_axes`, which refuses it as too short.
  e.real_axes = {crystal.member("real_space_a").numbers<3>(), crystal.member("real_space_b").numbers<3>(),
                 crystal.member("real_space_c").numbers<3>()};
  check_crystal_axes(path, crystal.where, e.real_axes);
  e.hall_symbol = crystal.member("space_group_hall_symbol").text();

  if (experiment.has("profile")) {
    const Node profile = model(root, experiment, "profile");
    // A profile with another `__id__`, or with none, leaves `sigma_m_deg` empty.
    if (profile.has("__id__") && profile.member("__id__").text() == kGaussianProfile) {
      const double sigma_m = profile.member("sigma_m").number();
      if (!(sigma_m > 0.0)) refuse(path, profile.where + ".sigma_m", "is not positive");
      e.sigma_m_deg = sigma_m;
    }
  }
  return e;
}

// Only the first panel's plane is copied. `read_dials_experiment` has already checked that every
// other panel lies in that plane.
DialsGeometry dials_geometry(const DialsExperiment& e) {
  DialsGeometry g;
  g.beam_direction = e.beam_direction;
  g.wavelength = e.wavelength;
  g.rotation_axis = e.rotation_axis;
  g.fixed_rotation = e.fixed_rotation;
  g.setting_rotation = e.setting_rotation;
  // `panels` is never empty after `read_dials_experiment`, which refuses an empty panel list.
  const DialsPanel& panel = e.panels.front();
  g.fast_axis = panel.fast_axis;
  g.slow_axis = panel.slow_axis;
  g.origin_mm = panel.origin_mm;
  g.pixel_size_mm = panel.pixel_size_mm;
  g.real_axes = e.real_axes;
  return g;
}

ExperimentChoice experiment_choice(const std::string& argument) {
  // The last colon is taken. In a Windows path such as "C:\run.expt", the text after it is not all
  // digits, so the argument is kept whole.
  const std::size_t colon = argument.rfind(':');
  // A file whose name really ends in a colon and digits is kept whole because it exists.
  if (colon == std::string::npos || colon + 1 == argument.size() || std::filesystem::exists(argument))
    return {argument, std::nullopt};
  const std::string number = argument.substr(colon + 1);
  // Allowing at most six digits keeps `std::stoul` within range. For example, "run.expt:2" becomes
  // ("run.expt", 2).
  if (number.size() > 6 || number.find_first_not_of("0123456789") != std::string::npos)
    return {argument, std::nullopt};
  return {argument.substr(0, colon), static_cast<std::size_t>(std::stoul(number))};
}

}  // namespace common
