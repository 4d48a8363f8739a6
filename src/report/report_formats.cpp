/*
 * Holds the table that ties each report option to its path in ReportPaths, its help text and its
 * renderer. Code that walks the table handles the rows in this order.
 */
#include "report/report_formats.h"

#include "report/html_report.h"
#include "report/json_report.h"
#include "report/junit_report.h"
#include "report/metrics_report.h"

namespace mdp::report {

std::span<const ReportFormat> reportFormats() {
  // Static, because the returned span only points at the rows and must stay valid after the call.
  static constexpr ReportFormat kFormats[] = {
      {"json", &ReportPaths::json, "Write the JSON report to this file when the run ends",
       jsonReport},
      {"junit", &ReportPaths::junit, "Write a JUnit XML report to this file", junitReport},
      {"metrics", &ReportPaths::metrics,
       "Write the run's metrics in the Prometheus text format to this file", metricsReport},
      {"html", &ReportPaths::html, "Write the HTML report, one self-contained page, to this file",
       htmlReport},
  };
  return kFormats;
}

}  // namespace mdp::report
