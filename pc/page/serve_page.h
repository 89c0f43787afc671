// The page's own files (cli/page), carried in the program.
#pragma once

#include <string>

// The file's bytes; empty for a name the page has not.
std::string servePageFile(const char* name);
