#pragma once
// The report formats, one row each: the option that asks for the file, where its path lands
// in ReportPaths, its usage text, and its renderer. The option parser, the folder checks at
// start and the writing at the end all read this table; a new format is one row here and
// one renderer beside the others.

#include <span>
#include <string>
#include <string_view>

#include "report/report_text.h"

namespace mdp::report {

struct ReportFormat {
  std::string_view option;         // "json": the option's name without its dash
  std::string ReportPaths::*path;  // where the option's value lands
  std::string_view usage;          // its text in the usage listing
  Renderer render;
};

// In the order the files are checked and written: -json, -junit, -metrics, -html.
std::span<const ReportFormat> reportFormats();

}  // namespace mdp::report
