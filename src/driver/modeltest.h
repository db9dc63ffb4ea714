// The choice of model ("model = test", -m TEST): the models JC69 to UNREST,
// each with one rate for all sites and with four gamma categories, fitted on
// one tree of the data set (the first tree of the tree file, or the
// parsimony tree when the run searches), compared by AIC, AICc and BIC; the
// model of the smallest BIC is then set up in com as if the control file had
// named it, and the run goes on with it.
#pragma once
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// One fitted model of the table.
struct ModelTestRow {
  int model = 0;  // ModelId
  int ncatG = 0;  // gamma categories; 0: one rate for all sites
  double lnL = 0;
  int df = 0;  // free parameters, the base frequencies taken from the data counted
  double aic = 0, aicc = 0, bic = 0;
  double wAIC = 0, wAICc = 0, wBIC = 0;  // Akaike weights of the three criteria
};

// The name of a row's model as the command line writes it: "HKY85+G4".
std::string ModelTestName(const ModelTestRow& row);

// Fills the criteria of rows (lnL and df given) on n sites and their
// weights exp(-d/2) / sum exp(-d/2), d the difference from the smallest
// value of the criterion, and sorts the rows by BIC (ties: in their order).
// A criterion that is not a number (AICc with df >= n - 1) has weight 0.
void RankModels(std::vector<ModelTestRow>& rows, int n);

// The option combinations the choice of model cannot run with, refused once
// the control file is read: a clock, several genes fitted apart or with
// their own parameters, non-homogeneous frequencies, other site-rate models,
// a run without a fit.
void CheckModelTestOptions();

// The choice of model on the current data set (patterns, nodes and the
// distance stores in place): fits every model, sets up the chosen one in com
// and keeps the table for WriteModelTest. The random stream, the stores and
// every setting are left as they were, bar those of the chosen model.
void ChooseModel();

// Puts the options the last ChooseModel set for its model back as they were
// before it, so that the control file is read again for the next data set
// over the settings it left (nothing when no choice was made).
void UndoModelChoice();

// The table of the last ChooseModel into fout and into the JSON record of
// the current data set ("model_test").
void WriteModelTest(FILE* fout);
