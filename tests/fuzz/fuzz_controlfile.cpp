// Fuzz target: the control-file reader with its option checks and the
// rate-class specification of the user-defined models.
#include "core/com.h"
#include "driver/controlfile.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::NamedFile ctl("ctl", data, size);
  fuzz::Run([&] {
    ResetSettings();
    std::string name = ctl.name();
    ReadControlFile(name);
    // The run loop reads the file again before every further data set.
    ReadControlFile(name);
  });
  return 0;
}
