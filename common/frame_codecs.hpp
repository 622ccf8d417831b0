// The CBF and HDF5 side of the detector frames: the code that calls the two libraries. It is
// built as a module of its own that a program loads on the first frame it reads or writes, so
// that a run on any other image never maps the libraries (HDF5 brings some forty more with it,
// and loading them costs a program more than reading a raw image does).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/detector_frames.hpp"

namespace common::codecs {

FrameStatus read_cbf_frame(const std::string& path, const std::optional<FrameSize>& pixels,
                           DetectorFrame& frame);
FrameStatus read_eiger_frame(const std::string& path, const std::optional<FrameSize>& pixels,
                             DetectorFrame& frame);
bool bitshuffle_available();
FrameStatus write_cbf_frame(const std::string& path, const DetectorFrame& frame, double wavelength_a,
                            double distance_mm, double pixel_size_mm,
                            const std::optional<MiniCbfSweep>& sweep);
FrameStatus write_eiger_frame(const std::string& path, const std::string& data_path,
                              const DetectorFrame& frame, const std::vector<std::uint8_t>& mask,
                              double wavelength_a, double distance_mm, double pixel_size_mm, bool compress);

// What the module hands the program that loads it.
struct FrameCodecs {
  decltype(&read_cbf_frame) read_cbf;
  decltype(&read_eiger_frame) read_eiger;
  decltype(&bitshuffle_available) bitshuffle;
  decltype(&write_cbf_frame) write_cbf;
  decltype(&write_eiger_frame) write_eiger;
};

// The module's file name and its one entry point, extern "C" so that it is found by name.
inline constexpr const char* kFrameModuleFile = "libplanner_frames.so";
inline constexpr const char* kFrameModuleEntry = "planner_frame_codecs";
using FrameModuleEntry = const FrameCodecs* (*)();

}  // namespace common::codecs
