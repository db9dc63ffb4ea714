#include "core/com.h"

Com com;
int noisy = 0;
double Small_Diff = 1e-6;

const char* const ModelNames[11] = {"JC69", "K80",    "F81",  "F84",     "HKY85",  "T92",
                                    "TN93", "REV",    "UNREST", "REVu", "UNRESTu"};
const char* const ClockNames[4] = {"", "Global clock", "Local clock", "ClockCombined"};
const char* const MgeneNames[5] = {"diff. rate", "separate data", "diff. rate & pi",
                                   "diff. rate & kappa", "diff. rate & pi & kappa"};

void ResetSettings() {
  com = Com();
  noisy = 0;
  Small_Diff = 1e-6;
}
