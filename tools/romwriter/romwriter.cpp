#include "romwriter.h"
