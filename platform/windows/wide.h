// UTF-8 and Windows' UTF-16, for the calls that take wide names.
#pragma once

#include <string>

std::wstring hostWide(const std::string& text);
std::string hostNarrow(const wchar_t* text);
// True when both paths name one file or folder (volume serial and file ID).
bool hostSameFile(const std::string& a, const std::string& b);
