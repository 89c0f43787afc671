#include "main.h"

void testMenu() {}
