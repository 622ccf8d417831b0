// The frames of today's pixel detectors as the programs see them: the file's kind from its
// first bytes, and the codecs of the frame module, loaded on first use.
#include "common/detector_frames.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/frame_codecs.hpp"
#include "common/input_files.hpp"

namespace common {
namespace {

// The first bytes of every CBF file, and of every HDF5 file that has no user block.
constexpr std::string_view kCbfMagic = "###CBF:";
constexpr std::string_view kHdf5Magic = "\x89HDF\r\n\x1a\n";

// The loaded module's codecs, or why there are none. The module stays loaded until the program
// ends.
struct LoadedCodecs {
  const codecs::FrameCodecs* table = nullptr;
  std::string problem;
};

// Where the module may lie: in the installed library folder beside the program's bin folder,
// then where the build made it. The path is given whole: the sanitizers' wrapper of dlopen
// would search the run path of their own library, not the program's.
std::vector<std::string> module_candidates() {
  std::vector<std::string> paths;
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error)
    paths.push_back((program.parent_path() / ".." / PLANNER_MODULE_DIR / codecs::kFrameModuleFile).string());
  paths.push_back(PLANNER_BUILD_MODULE);
  return paths;
}

void* open_module(std::string& problem) {
  for (const std::string& path : module_candidates()) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) continue;
    if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    problem = std::string("the CBF and HDF5 frame module cannot be loaded: ") + ::dlerror();
    return nullptr;
  }
  problem = std::string("the CBF and HDF5 frame module ") + codecs::kFrameModuleFile + " is not installed";
  return nullptr;
}

const LoadedCodecs& loaded_codecs() {
  static const LoadedCodecs loaded = [] {
    LoadedCodecs result;
    void* module = open_module(result.problem);
    if (module == nullptr) return result;
    const auto entry = reinterpret_cast<codecs::FrameModuleEntry>(::dlsym(module, codecs::kFrameModuleEntry));
    if (entry == nullptr) {
      result.problem = std::string("the frame module ") + codecs::kFrameModuleFile + " has no entry " +
                       codecs::kFrameModuleEntry;
      return result;
    }
    result.table = entry();
    return result;
  }();
  return loaded;
}

}  // namespace

DetectorFileKind detector_file_kind(const std::string& path) {
  if (is_folder(path)) return DetectorFileKind::other;
  std::ifstream in(path, std::ios::binary);
  char head[8] = {};
  in.read(head, sizeof head);
  const std::string_view got(head, static_cast<std::size_t>(in.gcount()));
  if (got.substr(0, kCbfMagic.size()) == kCbfMagic) return DetectorFileKind::cbf;
  if (got == kHdf5Magic) return DetectorFileKind::hdf5;
  return DetectorFileKind::other;
}

FrameStatus read_cbf_frame(const std::string& path, const std::optional<FrameSize>& pixels,
                           DetectorFrame& frame) {
  const LoadedCodecs& loaded = loaded_codecs();
  frame = DetectorFrame{};
  if (loaded.table == nullptr) return {loaded.problem};
  return loaded.table->read_cbf(path, pixels, frame);
}

FrameStatus read_eiger_frame(const std::string& path, const std::optional<FrameSize>& pixels,
                             DetectorFrame& frame) {
  const LoadedCodecs& loaded = loaded_codecs();
  frame = DetectorFrame{};
  if (loaded.table == nullptr) return {loaded.problem};
  return loaded.table->read_eiger(path, pixels, frame);
}

bool bitshuffle_available() {
  const LoadedCodecs& loaded = loaded_codecs();
  return loaded.table != nullptr && loaded.table->bitshuffle();
}

FrameStatus write_cbf_frame(const std::string& path, const DetectorFrame& frame, double wavelength_a,
                            double distance_mm, double pixel_size_mm,
                            const std::optional<MiniCbfSweep>& sweep) {
  const LoadedCodecs& loaded = loaded_codecs();
  if (loaded.table == nullptr) return {loaded.problem};
  return loaded.table->write_cbf(path, frame, wavelength_a, distance_mm, pixel_size_mm, sweep);
}

FrameStatus write_eiger_frame(const std::string& path, const std::string& data_path,
                              const DetectorFrame& frame, const std::vector<std::uint8_t>& mask,
                              double wavelength_a, double distance_mm, double pixel_size_mm, bool compress) {
  const LoadedCodecs& loaded = loaded_codecs();
  if (loaded.table == nullptr) return {loaded.problem};
  return loaded.table->write_eiger(path, data_path, frame, mask, wavelength_a, distance_mm, pixel_size_mm,
                                   compress);
}

}  // namespace common
