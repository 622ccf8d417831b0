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

// The input's RESOLUTION command overrules the crystal file's limits; otherwise they are used.
// Stops the run when neither gives limits above 0.
void settle_resolution_limits(const XFileData& x, KeywordSettings& s, std::ostream& out);

// Starts after -360 or beyond a full turn are brought back into the first turn.
void fold_oscillation(XFileData& x);
// Stops the run when a value of the crystal's file (`file_named`: "the denzo x-file NAME") would
// not fit the field the echo prints it in: no refined geometry holds such a value.
void refuse_values_beyond_their_fields(const XFileData& x, const std::string& file_named);

// The end of reading a crystal's file: the echo of the parameters taken from it, the resolution
// limits settled against the RESOLUTION command and the oscillation brought into the first turn.
void echo_and_settle(XFileData& xfile, KeywordSettings& settings, std::ostream& out);

}  // namespace meridant
