// Reading a DENZO x-file: orientation matrix, oscillation line, and the trailer keywords (XFileData).
#pragma once

#include <ostream>

#include "meridant/records/keyword_settings.hpp"
#include "meridant/records/xfile_data.hpp"

namespace meridant {

// Reads x-file number pass (1 or 2) of the settings into xfile, which starts from defined
// values, prints the parameters taken from it, and completes the settings' resolution limits.
// Every fault of the file stops the run with a message naming the file.
void read_xfile(int pass, KeywordSettings& settings, XFileData& xfile, std::ostream& out);

// The end of reading a crystal's file: the echo of the parameters taken from it, the resolution
// limits settled against the RESOLUTION command and the oscillation brought into the first turn.
void echo_and_settle(XFileData& xfile, KeywordSettings& settings, std::ostream& out);

}  // namespace meridant
