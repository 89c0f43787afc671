// The file browser's summary of an image, on the upper screen.
#pragma once

// Clears the upper screen and shows the image's title (its file name when it
// has no banner), size, label, game code and path, or "Could not read
// banner.".
void printRomInfo(const char* fpath);
