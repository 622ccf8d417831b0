// Text made safe for XML, SVG and HTML documents, which all the programs' markup outputs share.
#include "common/markup_text.hpp"

namespace common {

std::string markup_escaped(std::string_view text) {
  constexpr unsigned char kFirstPrintable = 0x20;
  constexpr unsigned char kDelete = 0x7F;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&apos;";
        continue;
      default:
        break;
    }
    if (byte == '\t') {
      out += c;
    } else if (byte < kFirstPrintable || byte == kDelete) {
      out += "&#xFFFD;";
    } else if (byte > kDelete) {
      // ISO-8859-1 maps each byte to the code point of the same number.
      constexpr std::string_view kHexDigits = "0123456789ABCDEF";
      out += "&#x";
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0xF];
      out += ';';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace common
