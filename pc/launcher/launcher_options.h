// The launcher's command line.
#pragma once

#include <string>
#include <vector>

struct LauncherOptions {
    std::string sd;   // empty: none
    std::string fat;  // empty: none
    bool ds = false;
    int language = 1;
    bool headless = false;          // a key script was given
    std::string script;             // its text
    std::string dump;               // empty: standard output
    std::vector<std::string> args;  // the system's argv
    bool help = false;
    bool version = false;
};

// Reads and checks the command line: directories exist, the language is in
// range, a key file is readable. False with a one-line message otherwise.
// The key script's own grammar is checked when it is loaded.
bool parseLauncherOptions(int argc, char** argv, LauncherOptions* options, std::string* error);

extern const char launcherHelp[];
