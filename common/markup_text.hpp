// Text made safe for XML, SVG and HTML documents, which all the programs' markup outputs share.
#pragma once

#include <string>
#include <string_view>

namespace common {

// Text made safe for element content and quoted attribute values: markup characters become
// entity references, bytes above 127 are read as ISO-8859-1 (the character set of the printed
// reports) and become character references, and control characters, which XML does not allow,
// become U+FFFD. Tabs stay.
std::string markup_escaped(std::string_view text);

}  // namespace common
