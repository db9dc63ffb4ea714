/*
 * Defines the single run-state record, which starts with no overrides.
 */
#include "core/runstate.h"

RunState run;
