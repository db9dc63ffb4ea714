// The options of the command line that every build of the program takes
// before the control file.
#include "driver/cmdline.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/com.h"
#include "driver/usage.h"
#include "util/error.h"
#include "util/threads.h"

namespace {

void RefuseThreads(const char* what) {
  PrintError((std::string(what) + " needs a whole number of threads from 1 to " +
              std::to_string(threads::MAX_THREADS) + ", or auto")
                 .c_str());
}

}  // namespace

bool TakeThreadOption(std::vector<char*>& args) {
  int n = 0;
  for (size_t i = 1; i < args.size();) {
    const char* a = args[i];
    const char* value = nullptr;
    size_t taken = 2;
    if (!strcmp(a, "-T") || !strcmp(a, "--threads")) {
      value = i + 1 < args.size() ? args[i + 1] : nullptr;
    } else if (!strncmp(a, "--threads=", 10)) {
      value = a + 10;
      taken = 1;
    } else {
      i++;
      continue;
    }
    n = threads::ParseCount(value);
    if (n == 0) {
      RefuseThreads(a[1] == '-' ? "--threads" : "-T");
      return false;
    }
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(std::min(i + taken, args.size())));
  }
  if (n == 0) {
    bool bad = false;
    n = threads::FromEnvironment(&bad);
    if (bad) {
      RefuseThreads("TAVORN_THREADS");
      return false;
    }
  }
  threads::SetCount(n > 0 ? n : 1);
  return true;
}

int InfoAsked(int argc, char** argv) {
  for (int i = 1; i < argc; i++)
    if (int info = InfoOption(argv[i])) return info;
  return 0;
}

bool AnswerInfoOption(int argc, char** argv) {
  const int info = InfoAsked(argc, argv);
  if (info == 1)
    PrintUsage(stdout);
  else if (info)
    PrintVersionDetails(stdout);
  return info != 0;
}

bool ModelStringOptions(const std::string& m, std::vector<std::string>& options, std::string& why) {
  static const struct {
    const char* name;
    int model;
  } names[] = {{"JC69", JC69}, {"JC", JC69},     {"K80", K80},   {"K2P", K80}, {"F81", F81},
               {"F84", F84},   {"HKY85", HKY85}, {"HKY", HKY85}, {"T92", T92}, {"TN93", TN93},
               {"TN", TN93},   {"TrN", TN93},    {"REV", REV},   {"GTR", REV}, {"UNREST", UNREST}};
  const size_t plus = m.find('+');
  const std::string name = m.substr(0, plus);
  // TEST: the model is chosen by BIC among them all, with and without +G4.
  if (!strcasecmp(name.c_str(), "TEST")) {
    if (plus != std::string::npos) {
      why = "-m " + m + ": TEST fits every model with and without +G4 itself (use -m TEST)";
      return false;
    }
    options.push_back("model=test");
    return true;
  }
  int model = -1;
  for (const auto& n : names)
    if (!strcasecmp(name.c_str(), n.name)) model = n.model;
  if (model < 0) {
    why = "-m " + m + ": no model " + name +
          " (use JC69, K80, F81, F84, HKY85, T92, TN93, REV or GTR, UNREST, then +G or +G<n>; or "
          "TEST)";
    return false;
  }
  options.push_back("model=" + std::to_string(model));
  // The ratio of the models that have one is estimated.
  if (model == K80 || model == F84 || model == HKY85 || model == T92)
    options.push_back("fix_kappa=0");
  if (plus == std::string::npos) {
    options.push_back("fix_alpha=1");
    options.push_back("alpha=0");
    return true;
  }
  // +G, or +G<n> with n categories (their range is checked with ncatG's).
  const std::string rates = m.substr(plus + 1);
  const std::string ncat = rates.size() > 1 ? rates.substr(1) : "4";
  const bool gamma = !rates.empty() && (rates[0] == 'G' || rates[0] == 'g') && ncat.size() <= 3 &&
                     std::all_of(ncat.begin(), ncat.end(),
                                 [](char c) { return isdigit(static_cast<unsigned char>(c)); });
  if (!gamma) {
    why = "-m " + m + ": +" + rates +
          " is not available (after the model name: +G, four gamma categories, or " +
          "+G<n>, n categories)";
    return false;
  }
  options.push_back("fix_alpha=0");
  options.push_back("alpha=0.5");
  options.push_back("ncatG=" + ncat);
  return true;
}

namespace {

// The options said on the screen: "model = 4, fix_kappa = 0".
std::string Listed(const std::vector<std::string>& options) {
  std::string s;
  for (const std::string& o : options) {
    if (!s.empty()) s += ", ";
    const std::string key = o.substr(0, o.find('=')), value = o.substr(o.find('=') + 1);
    s.append(key).append(" = ").append(value);
    if (key == "model" && value != "test")
      s += std::string(" (") + ModelNames[std::stoi(value)] + ")";
  }
  return s;
}

// Whether one of the key=value options sets key (keys match without regard to case).
bool Gives(const std::vector<std::string>& given, const char* key) {
  return std::any_of(given.begin(), given.end(), [key](const std::string& o) {
    std::string k = o.substr(0, o.find('='));
    k.erase(std::remove_if(k.begin(), k.end(),
                           [](char c) { return isspace(static_cast<unsigned char>(c)); }),
            k.end());
    return strcasecmp(k.c_str(), key) == 0;
  });
}

}  // namespace

Arguments ReadArguments(int argc, char** argv) {
  Arguments a;
  bool named = false;
  std::string seqf, treef, model, prefix, support;
  std::vector<std::string> given;  // key=value
  for (int i = 1; i < argc && a.refused.empty(); i++) {
    const std::string arg = argv[i];
    std::string* letter = arg == "-s"         ? &seqf
                          : arg == "-t"       ? &treef
                          : arg == "-m"       ? &model
                          : arg == "--seed"   ? &a.seed
                          : arg == "--prefix" ? &prefix
                          : arg == "-b"       ? &support
                                              : nullptr;
    if (letter) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        a.refused = arg + " needs a value";
      } else {
        *letter = argv[++i];
      }
    } else if (arg == "--report") {
      given.push_back("report=1");
    } else if (arg[0] == '-') {
      // The thread option is taken out before this, so what else starts
      // with "-" is no option the program knows ("-x", "--", "-T8").
      a.refused = "unknown option " + arg;
    } else if (arg.find('=') != std::string::npos) {
      given.push_back(arg);
    } else if (!named) {
      a.ctlf = arg;
      named = true;
    } else {
      a.refused = "one control file is read, " + a.ctlf + ": what is " + arg +
                  "? (options of the control file are given as key=value)";
    }
  }
  if (a.refused.empty() && seqf.empty() && !(treef.empty() && model.empty()))
    a.refused = std::string(treef.empty() ? "-m" : "-t") + " goes with -s ALIGNMENT";
  if (a.refused.empty() && !seqf.empty()) {
    if (named) {
      a.refused = "-s " + seqf + " runs without a control file: " + a.ctlf + " is not read";
    } else if (model.empty()) {
      a.refused = "-s " + seqf + " needs a model, e.g. -m HKY+G4";
    } else if (ModelStringOptions(model, a.options, a.refused)) {
      a.ctlf.clear();
      // The results are named after the alignment unless --prefix names them.
      a.options.insert(a.options.begin(),
                       {"seqfile=" + seqf, "prefix=" + (prefix.empty() ? seqf : prefix)});
      prefix.clear();
      // Without trees the search finds one, from a parsimony tree.
      if (treef.empty()) {
        a.options.push_back("runmode=4");
      } else {
        a.options.push_back("treefile=" + treef);
        a.options.push_back("runmode=0");
      }
      // A run from the command line keeps its main output to the results
      // (the data are not copied into it unless verbose = 1 is given) and
      // its screen to the essentials (noisy = 0, which the line says).
      if (!Gives(given, "verbose")) a.options.push_back("verbose=0");
      if (!Gives(given, "noisy")) a.options.push_back("noisy=0");
      a.said = "The command line sets " + Listed(a.options) + "\n";
    }
  }
  if (!prefix.empty()) a.options.push_back("prefix=" + prefix);
  // -b N: N bootstrap replicates for the supports (checked as the option is).
  if (!support.empty()) a.options.push_back("support=" + support);
  a.options.insert(a.options.end(), given.begin(), given.end());
  return a;
}

bool CheckArguments(int argc, char** argv) {
  const Arguments a = ReadArguments(argc, argv);
  if (a.refused.empty()) return true;
  PrintError(a.refused.c_str());
  PrintUsageLine(stdout);
  fflush(stdout);
  return false;
}
