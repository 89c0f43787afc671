// The ROM file browser.
#pragma once

// Browses the current drive page by page; returns when the user leaves it.
void installMenu();
