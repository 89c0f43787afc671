// What the platform header takes from the C library: on the DS, newlib's own
// per-call record, whose _errno the device operations set.
#pragma once

#include <sys/reent.h>
