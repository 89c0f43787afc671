// Modal questions and messages on the lower screen.
#pragma once

#include "platform.h"
#include "text.h"

enum { NO = 0, YES = 1 };

enum { choiceRow = 10 };  // row of "Yes" in choiceBox; "No" is on the next

bool choiceBox(const char* message);
bool choicePrint(const char* message);
void messageBox(const char* message);
void messagePrint(const char* message);
// The line that closes a message, "Okay - [A]", and the wait for A, B or
// START.
void okayWait();
void keyWait(u32 key);
