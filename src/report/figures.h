// The figures of the report, drawn as SVG text: trees to scale (with their
// supports, or on a time axis with the intervals of the node ages), bar
// charts and line charts. Every figure is an <svg class="fig"> whose
// numbers the page also gives as text beside it.
#pragma once
#include <cmath>
#include <string>
#include <vector>

#include "report/newick.h"

// Text made safe for HTML and SVG.
std::string Esc(const std::string& s);
// A number as printed in the report: %.*g with digits significant.
std::string Num(double v, int digits = 6);

// Above this many tips a tree is drawn without names (they would overlap),
// which the figure says with the count.
constexpr int NAMED_TIPS_MAX = 400;

// A tree drawn to scale. Branches are horizontal <line class="br"> from the
// father's x to the son's x with data-len (the length as the text gives
// it); with dated set, x is the age on an axis that runs from the root's
// age to 0 (timeUnit names the axis) and every node with an interval gets a
// <rect class="ci"> from its upper to its lower bound, every interior node a
// <circle class="nd" data-age>. Interior labels (supports) are drawn beside
// their nodes. The scale: data-px-per-unit on the <svg>. With tip dates
// (zeroDate: the date of age 0, the most recent sample) the axis gives the
// dates below the ages.
std::string TreeFigure(const std::string& id, const std::vector<DrawNode>& t, bool dated,
                       const std::string& timeUnit, double zeroDate = NAN);

// A tree drawn with equal steps (no lengths), with a circle id "<id>-n<v>"
// and a letter "<id>-t<v>" at every node v of fathers (-1 at the root) for
// the page's script to colour; names for the tips.
std::string NodeTreeFigure(const std::string& id, const std::vector<int>& fathers,
                           const std::vector<std::string>& names);

// Horizontal bars, one a label, with the value printed at the end.
std::string BarChart(const std::string& id, const std::vector<std::string>& labels,
                     const std::vector<double>& values, const std::string& unit);

// A line of y over x (with points when few), axes labelled.
std::string LineChart(const std::string& id, const std::vector<double>& x,
                      const std::vector<double>& y, const std::string& xlabel,
                      const std::string& ylabel);
