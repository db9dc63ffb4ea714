/*
 * Holds the process-wide settings and the printed names, and resets settings and run state
 * together.
 */
#include "core/com.h"

#include "core/runstate.h"

Com com;
int noisy = NOISY_DEFAULT;
double Small_Diff = SMALL_DIFF_DEFAULT;

const char* const ModelNames[11] = {"JC69", "K80", "F81",    "F84",  "HKY85",  "T92",
                                    "TN93", "REV", "UNREST", "REVu", "UNRESTu"};
const char* const ClockNames[4] = {"", "Global clock", "Local clock", "ClockCombined"};
const char* const MgeneNames[5] = {"diff. rate", "separate data", "diff. rate & pi",
                                   "diff. rate & kappa", "diff. rate & pi & kappa"};

void ResetSettings() {
  // The FILE pointers become null here without being closed, so close open files first.
  com = Com();
  run = RunState();
  noisy = NOISY_DEFAULT;
  Small_Diff = SMALL_DIFF_DEFAULT;
}
