// Modal questions and messages on the lower screen.
#pragma once

#include "platform.h"

enum { NO = 0, YES = 1 };

enum { choiceRow = 10 };  // row of "Yes" in choiceBox; "No" is on the next

bool choiceBox(const char* message);
bool choicePrint(const char* message);
void messageBox(const char* message);
void messagePrint(const char* message);
void keyWait(u32 key);
