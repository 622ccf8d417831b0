// What the four programs answer to --help and --version, asked as their only argument.
#pragma once

#include <string_view>

namespace common {

// The programs are delivered together under one version, the one corvan's banner and reports carry.
constexpr std::string_view kPlannerVersion = "3.0.0";

enum class InfoRequest { none, help, version };

// "--help" or "--version" as the one argument of a program; anything else runs it as usual.
inline InfoRequest info_request(int argc, const char* const* argv) {
  if (argc != 2 || argv[1] == nullptr) return InfoRequest::none;
  const std::string_view argument = argv[1];
  if (argument == "--help") return InfoRequest::help;
  if (argument == "--version") return InfoRequest::version;
  return InfoRequest::none;
}

}  // namespace common
