#pragma once
// The JSON report (docs/report-json.md), written through json::Writer.

#include "report/report_text.h"

namespace mdp::report {

// How a JSON document holds the symbols: one object each under "symbols" (the -json file),
// or one array of values each under "symbol_rows", named once by "symbol_columns" (the
// HTML page's copy, a quarter of the size with many symbols). The rest is the same.
enum class SymbolLayout { kObjects, kRows };
void jsonDocument(const FinishedRun& run, SymbolLayout layout, std::string& out,
                  const TextSink& spill);

// The -json file: the document with the symbols as objects.
void jsonReport(const FinishedRun& run, std::string& out, const TextSink& spill);

}  // namespace mdp::report
