// The report of a run (report = 1, --report): one web page, P.html, that
// shows the run's results with figures drawn as SVG, and the numbers of
// every figure as text beside it. Self-contained: no network, no script
// from elsewhere; the small script in the page shows the ancestral states
// of the site the reader chooses, and checks that every figure was drawn
// (its verdict in the element #report-status).
#pragma once
#include <nlohmann/json.hpp>
#include <string>

// The summary of the run (SummaryJson, as in the JSON file) with what only
// the report draws added: per fit "rate_matrix" (16 entries by rows, T C A
// G), "site_rates" (rate and category per site) and "ancestral" (ns; every
// node's father, name and letters at the sites; per interior node the
// probabilities of its best states, two digits a site in percent, "**" for
// 100), as far as the run computed them.
nlohmann::ordered_json ReportJson(nlohmann::ordered_json summaryJson);

// The page for a run's summary.
std::string ReportPage(const nlohmann::ordered_json& run);

// Writes the page of the run's summary (SummaryJson) into the named file
// (registered like the other result files).
void WriteReport(const std::string& name, nlohmann::ordered_json summaryJson);
