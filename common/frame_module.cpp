// The entry point of the frame module: the table of its codecs.
#include "common/frame_codecs.hpp"

extern "C" __attribute__((visibility("default"))) const common::codecs::FrameCodecs* planner_frame_codecs() {
  using namespace common::codecs;
  static const FrameCodecs codecs{read_cbf_frame, read_eiger_frame, bitshuffle_available, write_cbf_frame,
                                  write_eiger_frame};
  return &codecs;
}
