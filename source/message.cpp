#include "message.h"

bool choiceBox(const char*) { return false; }
bool choicePrint(const char*) { return false; }
void messageBox(const char*) {}
void messagePrint(const char*) {}
void keyWait(u32) {}
