// A small, independent XML well-formedness checker for the report tests, which reads the items back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report_test {

// One <item> read back from the report: the name attribute of its table, the name and index
// attributes of its list, its own name attribute, and its text. An attribute that is absent
// becomes an empty string.
struct XmlItem {
  std::string table;
  std::string list;
  std::string list_index;
  std::string name;
  std::string value;
};

// Result of check_xml. Items are added as their elements close, so after an error items still
// holds those collected before it.
struct XmlCheck {
  bool well_formed = false;
  // Ends with the byte offset where parsing stopped.
  std::string error;  // what was wrong, and where
  std::string root;   // name of the document element
  std::vector<XmlItem> items;
};

namespace detail {

// An element still open during parsing. text gathers its character data, references and CDATA, but
// not the text of nested elements.
struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;
};

// Recursive-descent reader over a view it does not own, so the document must outlive the parser.
// pos_ is the byte offset, and every error is thrown as a string and caught in run.
class Parser {
 public:
  explicit Parser(std::string_view doc) : doc_(doc) {}

  // Steps run in this order: all characters are checked over the whole document, then an optional
  // XML declaration, then misc before the root, then one root element, then misc after it. Nothing
  // may be left over.
  XmlCheck run() {
    XmlCheck result;
    try {
      check_characters();
      // The declaration is skipped up to its "?>" without being read.
      if (starts("<?xml")) skip_past("?>");
      misc(true);
      if (!starts("<")) fail("no document element");
      element(result);
      misc(false);
      if (pos_ != doc_.size()) fail("content after the document element");
      result.well_formed = true;
    } catch (const std::string& error) {
      result.error = error;
    }
    return result;
  }

 private:
  // Adds the offset to the message, for example "expected a name at byte 17".
  [[noreturn]] void fail(const std::string& what) const { throw what + " at byte " + std::to_string(pos_); }
  bool starts(std::string_view s) const { return doc_.substr(pos_, s.size()) == s; }
  bool at_end() const { return pos_ >= doc_.size(); }
  // '\0' at the end is no name character, blank or quote, so every loop that peeks stops there.
  char peek() const { return at_end() ? '\0' : doc_[pos_]; }
  void expect(std::string_view s) {
    if (!starts(s)) fail("expected '" + std::string(s) + "'");
    pos_ += s.size();
  }
  void skip_past(std::string_view s) {
    const std::size_t end = doc_.find(s, pos_);
    if (end == std::string_view::npos) fail("unterminated '" + std::string(s) + "'");
    pos_ = end + s.size();
  }
  static bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void skip_space() {
    while (!at_end() && space(peek())) ++pos_;
  }

  // Every byte sequence must be UTF-8 (the document declares no other encoding) and every
  // character one that XML allows.
  void check_characters() {
    // Decodes one UTF-8 sequence per step. The lead byte gives the number of continuation bytes
    // and its own payload bits. For example, C3 A9 gives extra 1 and code (0x03 << 6) | 0x29 =
    // 0xE9.
    for (std::size_t i = 0; i < doc_.size();) {
      const auto b = static_cast<unsigned char>(doc_[i]);
      int extra = 0;
      std::uint32_t code = 0;
      if (b < 0x80)
        code = b;
      else if ((b & 0xE0) == 0xC0)
        extra = 1, code = b & 0x1F;
      else if ((b & 0xF0) == 0xE0)
        extra = 2, code = b & 0x0F;
      else if ((b & 0xF8) == 0xF0)
        extra = 3, code = b & 0x07;
      else {
        // pos_ is set to the start of the sequence so the error reports that byte.
        pos_ = i;
        fail("byte that starts no UTF-8 character");
      }
      for (int k = 1; k <= extra; ++k) {
        // Each continuation byte must have 10 as its top two bits, and a sequence cut off by the
        // end of the document also fails.
        if (i + static_cast<std::size_t>(k) >= doc_.size() ||
            (static_cast<unsigned char>(doc_[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) {
          pos_ = i;
          fail("broken UTF-8 sequence");
        }
        code = (code << 6) | (static_cast<unsigned char>(doc_[i + static_cast<std::size_t>(k)]) & 0x3F);
      }
      if (!allowed(code)) {
        pos_ = i;
        fail("character not allowed in XML");
      }
      i += static_cast<std::size_t>(extra) + 1;
    }
  }
  // Tab, newline, carriage return and the listed ranges pass. Other control characters, D800 to
  // DFFF, FFFE and FFFF are refused.
  static bool allowed(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
  }

  // Every byte from 0x80 up counts as a name character. Digits, '-' and '.' may continue a name
  // but cannot start one.
  static bool name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
  }
  static bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
  std::string name() {
    if (!name_start(peek())) fail("expected a name");
    const std::size_t start = pos_;
    while (!at_end() && name_char(peek())) ++pos_;
    return std::string(doc_.substr(start, pos_ - start));
  }

  // Comments, processing instructions and (before the root only) the document type.
  void misc(bool before_root) {
    // Loops until the next thing is none of these and leaves pos_ on it, skipping blanks in
    // between.
    for (;;) {
      skip_space();
      if (starts("<!--")) {
        skip_past("-->");
      } else if (starts("<?")) {
        skip_past("?>");
      } else if (before_root && starts("<!DOCTYPE")) {
        // Only "<!DOCTYPE name>" is accepted, as in "<!DOCTYPE dna_tables>". Anything after the
        // name other than blanks fails at expect(">").
        if (seen_doctype_) fail("second document type");
        seen_doctype_ = true;
        // 9 is the length of "<!DOCTYPE".
        pos_ += 9;
        if (!space(peek())) fail("expected a blank after DOCTYPE");
        skip_space();
        name();
        skip_space();
        expect(">");
      } else {
        return;
      }
    }
  }

  // One reference after '&', decoded to UTF-8.
  std::string reference() {
    expect("&");
    const std::size_t end = doc_.find(';', pos_);
    // The body before ';' may be at most 10 bytes long.
    if (end == std::string_view::npos || end - pos_ > 10) fail("unterminated reference");
    const std::string body(doc_.substr(pos_, end - pos_));
    pos_ = end + 1;
    if (body == "amp") return "&";
    if (body == "lt") return "<";
    if (body == "gt") return ">";
    if (body == "quot") return "\"";
    if (body == "apos") return "'";
    // Besides the five predefined entities, only numeric references are accepted.
    if (body.size() < 2 || body[0] != '#') fail("unknown entity '" + body + "'");
    // Only a lowercase 'x' marks a hexadecimal reference.
    const bool hex = body[1] == 'x';
    const std::string digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) fail("empty character reference");
    std::uint32_t code = 0;
    for (char c : digits) {
      int v = -1;
      if (c >= '0' && c <= '9')
        v = c - '0';
      else if (hex && c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
      if (v < 0) fail("bad character reference");
      code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
      // The range is checked after each digit, so the value stops growing before it could overflow
      // 32 bits.
      if (code > 0x10FFFF) fail("character reference out of range");
    }
    if (!allowed(code)) fail("character reference to a character XML does not allow");
    // For example, "&#233;" gives 0xE9, which becomes the bytes C3 A9.
    return utf8(code);
  }
  static std::string utf8(std::uint32_t c) {
    std::string s;
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
  }

  std::string attribute_value() {
    const char quote = peek();
    if (quote != '"' && quote != '\'') fail("attribute value without quotes");
    ++pos_;
    std::string value;
    // The value ends only at a quote of the same kind, so the other kind of quote may appear
    // inside it.
    while (peek() != quote) {
      if (at_end()) fail("unterminated attribute value");
      if (peek() == '<') fail("'<' in an attribute value");
      if (peek() == '&')
        value += reference();
      else
        value += doc_[pos_++];
    }
    ++pos_;
    return value;
  }

  void element(XmlCheck& result) {
    expect("<");
    Element e;
    e.name = name();
    // The first element read is the document element, so root is set once and never changed by
    // nested elements.
    if (result.root.empty()) result.root = e.name;
    for (;;) {
      // Whether a blank came first is recorded before skipping, so "a='1'b='2'" is refused.
      const bool had_space = space(peek());
      skip_space();
      if (starts("/>") || starts(">")) break;
      if (!had_space) fail("attributes must be separated by blanks");
      const std::string attribute = name();
      skip_space();
      expect("=");
      skip_space();
      // A repeated attribute name is an error, not an overwrite.
      if (e.attributes.count(attribute) != 0) fail("attribute '" + attribute + "' given twice");
      e.attributes[attribute] = attribute_value();
    }
    // Pushed before the content is read, so text lands in open_.back() and nested elements see
    // this element as their parent.
    open_.push_back(e);
    if (starts("/>")) {
      pos_ += 2;
    } else {
      expect(">");
      content(result);
      expect("</");
      // The end tag must repeat the start tag's name; blanks are allowed before its '>'.
      if (name() != e.name) fail("end tag does not match <" + e.name + ">");
      skip_space();
      expect(">");
    }
    // collect runs while this element is still on open_, so an item still sees its table and list
    // ancestors.
    collect(result);
    open_.pop_back();
  }

  void content(XmlCheck& result) {
    for (;;) {
      if (at_end()) fail("unterminated element <" + open_.back().name + ">");
      // Returns at "</" and leaves it for element to check against the start tag.
      if (starts("</")) return;
      if (starts("<!--")) {
        skip_past("-->");
      } else if (starts("<![CDATA[")) {
        pos_ += 9;
        const std::size_t end = doc_.find("]]>", pos_);
        if (end == std::string_view::npos) fail("unterminated CDATA");
        // CDATA text is kept exactly as written, with no reference decoding.
        open_.back().text += std::string(doc_.substr(pos_, end - pos_));
        pos_ = end + 3;
      } else if (starts("<?")) {
        skip_past("?>");
      } else if (starts("<")) {
        element(result);
      } else if (peek() == '&') {
        open_.back().text += reference();
      } else {
        if (starts("]]>")) fail("']]>' in text");
        open_.back().text += doc_[pos_++];
      }
    }
  }

  // An item of a list of a table of the dna_tables document.
  void collect(XmlCheck& result) const {
    // Only an element named item at depth four is collected: open_[0] is the root, [1] the table,
    // [2] the list and [3] the item. Items at any other depth are ignored.
    if (open_.size() != 4 || open_[3].name != "item") return;
    auto attribute = [](const Element& e, const char* key) {
      const auto it = e.attributes.find(key);
      return it == e.attributes.end() ? std::string() : it->second;
    };
    result.items.push_back({attribute(open_[1], "name"), attribute(open_[2], "name"),
                            attribute(open_[2], "index"), attribute(open_[3], "name"), open_[3].text});
  }

  std::string_view doc_;
  std::size_t pos_ = 0;
  bool seen_doctype_ = false;
  std::vector<Element> open_;
};

}  // namespace detail

// Parses the whole document in one call; the view only needs to live for that call.
inline XmlCheck check_xml(std::string_view document) { return detail::Parser(document).run(); }

}  // namespace report_test
