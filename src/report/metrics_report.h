#pragma once
// The Prometheus text exposition format of the run's metrics.

#include "report/report_text.h"

namespace mdp::report {

void metricsReport(const FinishedRun& run, std::string& out, const TextSink& spill);

// The same, with at most `maxSymbolSeries` symbols in each per-symbol family, the longest
// silent first, and the cap and the number left out as gauges of their own (the server's
// /metrics; the file shows every symbol).
void metricsReportCapped(const FinishedRun& run, size_t maxSymbolSeries, std::string& out,
                         const TextSink& spill);

// The pieces every metrics text is written with: a family's HELP and TYPE lines, one sample
// (with one label, or none when `labelName` is empty), a number in the text format's spelling
// ("NaN", "+Inf"), and the build's info gauge.
void metricFamily(std::string& out, std::string_view name, std::string_view type,
                  std::string_view help);
void metricSample(std::string& out, std::string_view name, std::string_view labelName,
                  std::string_view labelValue, std::string_view value);
std::string metricNumber(double v);
void metricBuildInfo(std::string& out);

}  // namespace mdp::report
