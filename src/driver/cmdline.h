// The options of the command line that every build of the program takes
// before the control file.
#pragma once
#include <string>
#include <vector>

// Takes -T N, --threads N and --threads=N out of the arguments and sets the
// thread count from them, else from TAVORN_THREADS, else 1. Returns false
// (after the message) for a value that is not a thread count.
bool TakeThreadOption(std::vector<char*>& args);

// Prints the usage (--help, -h) or the version (--version, -v) when an
// argument asks for it (the first that does); returns whether it did.
bool AnswerInfoOption(int argc, char** argv);
// The answer AnswerInfoOption would give: 1 usage, 2 version, 0 none.
int InfoAsked(int argc, char** argv);

// What the arguments left after the thread option ask for: the control
// file (the one argument without "=", else tavorn.ctl) and the options
// given as key=value, which override the file's. Or a run without a control
// file: -s ALIGNMENT [-t TREES] -m MODEL [--seed N] [key=value ...], whose
// letters stand for the options they imply (ctlf is then empty). --prefix P
// is the option prefix = P; without a control file the prefix is ALIGNMENT.
struct Arguments {
  std::string ctlf = "tavorn.ctl";
  std::vector<std::string> options;
  std::string seed;     // --seed N ("" not given)
  std::string said;     // what -s, -t and -m set, as the screen shows it
  std::string refused;  // why the arguments are refused ("" when they are not)
};
Arguments ReadArguments(int argc, char** argv);

// The options a model string implies: a name (JC69 or JC, K80 or K2P, F81,
// F84, HKY85 or HKY, T92, TN93, TN or TrN, REV or GTR, UNREST), then +G (4
// gamma categories) or +G<n>. Returns false (why says why) for any other
// string.
bool ModelStringOptions(const std::string& m, std::vector<std::string>& options, std::string& why);

// Checks the arguments; prints the message and the usage line and returns
// false when they are refused.
bool CheckArguments(int argc, char** argv);
