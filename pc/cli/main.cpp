// brindlewick-cli's entry point.
#include <unistd.h>

#include <string>
#include <vector>

#include "card_command.h"
#include "cli.h"
#include "icon.h"
#include "json.h"
#include "log.h"
#include "problems.h"
#include "removal.h"
#include "shown.h"

int main(int argc, char** argv) {
    CliIo io;
    io.colour = isatty(STDOUT_FILENO);
    io.askable = isatty(STDIN_FILENO);
    return cliMain(std::vector<std::string>(argv + 1, argv + argc), io);
}
