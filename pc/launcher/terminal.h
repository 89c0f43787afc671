// The interactive front end: both screens drawn in the terminal, keys read
// from it.
#pragma once

#include <string>

// Takes the terminal over (alternate screen, hidden cursor, raw input) and
// arranges for it to be given back at every exit and on fatal signals.
// False with a message when standard input and output are not a terminal.
bool terminalStart(std::string* error);
// The frame hook: reads the keys typed since the last frame and redraws the
// screens that changed.
void terminalFrame();
// Gives the terminal back as it was found; safe to call more than once.
void terminalRestore();
