// The storage check screen.
#pragma once

// Free home-menu slots, device space and system memory; returns on B.
void testMenu();
