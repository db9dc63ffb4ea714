#include "driver/run.h"

#include <cstdio>

#include "driver/com.h"

int RunProgram(int, char*[]) {
  printf("TAVORN in %s\n", TAVORN_VERSION);
  return 0;
}
