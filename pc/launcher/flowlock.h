// The console program's installations hold their cards' locks.
#pragma once

#include <string>
#include <vector>

// From the beginning of an installation (after the Yes to it) to its end, the console holds
// the lock of every card directory given; another run's installation or
// removal waits or says the card is in use, as the console does of theirs.
// Set before the system runs; the cards as the launcher was given them.
void flowLockStart(const std::vector<std::string>& cardDirectories);
