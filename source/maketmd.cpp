#include "maketmd.h"

int maketmd(const char*, const char*) { return 1; }
void tmd_create(u8*, FILE*) {}
