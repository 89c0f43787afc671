// brindlewick-cli: the system's own modules driven from a PC's command line.
#pragma once

#include <string>
#include <vector>

#include "card.h"

// Runs one command line (without the program name).
int cliMain(const std::vector<std::string>& args, CliIo& io);

int cliInfo(const std::vector<std::string>& args, CliIo& io);
int cliMake(const std::vector<std::string>& args, CliIo& io);
int cliInstall(const std::vector<std::string>& args, CliIo& io);
int cliList(const std::vector<std::string>& args, CliIo& io);
int cliCheck(const std::vector<std::string>& args, CliIo& io);
int cliRemove(const std::vector<std::string>& args, CliIo& io);
int cliSlots(const std::vector<std::string>& args, CliIo& io);
int cliServe(const std::vector<std::string>& args, CliIo& io);
