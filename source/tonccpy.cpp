#include "tonccpy.h"

void tonccpy(void*, const void*, uint) {}
