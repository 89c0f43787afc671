#include "main.h"

void installMenu() {}
