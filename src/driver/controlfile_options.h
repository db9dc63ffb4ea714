// The option table: every key of the control file (and of key=value on the
// command line), where its value is stored, its kind, its default, the values
// it takes and one line of help. The control-file reader, the range checks,
// --help and the README's list of keys are all written from this one table.
#pragma once
#include <cstdio>
#include <span>
#include <string>

#include "core/com.h"

enum class OptionKind { TEXT, WHOLE, REAL };

struct OptionSpec {
  const char* key;
  OptionKind kind;
  // Where the value goes: a field of com, or one of the two settings
  // outside it (noisy, Small_Diff). Exactly one of these is set.
  std::string Com::*text = nullptr;
  int Com::*whole = nullptr;
  double Com::*real = nullptr;
  int* wholeOutside = nullptr;
  double* realOutside = nullptr;
  // The values taken, from lo to hi (both included); `hole` is a value
  // inside them that has no meaning (NO_HOLE: none). Without `ranged` any
  // number is taken.
  bool ranged = false;
  double lo = 0, hi = 0;
  int hole = NO_HOLE;
  // The range holds only where the option is used (ncatG with a gamma
  // model): it is checked once the whole file is read.
  bool checkedAfterFile = false;
  const char* help = "";

  static constexpr int NO_HOLE = -1000000;
};

// The table, in the order keys are matched (the 1-based positions are
// echoed at noisy 9).
std::span<const OptionSpec> OptionTable();

// The entry of key (exactly as in the table), or null.
const OptionSpec* FindOption(const char* key);

// The value an option has before the control file is read, as a number
// (text options: 0).
double OptionDefault(const OptionSpec& o);

// Whether v is among the values the option takes.
bool OptionAccepts(const OptionSpec& o, double v);

// The values an option takes, as a message says them: "0 to 10",
// "0, 1, 2, 3, 5 or 6", "-1 to 1"; "" without a range.
std::string OptionValuesText(const OptionSpec& o);

// Stores v (whole numbers: already known to be whole and inside int) or
// the text into the option's place.
void StoreOptionValue(const OptionSpec& o, double v);
void StoreOptionText(const OptionSpec& o, const std::string& text);
// Where a whole-number option is stored (null for the others).
int* WholeField(const OptionSpec& o);

// The list of keys as --help and the README show it: one line each, the
// key, its default and its help.
void PrintOptionList(FILE* f);
