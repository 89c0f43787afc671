// brindlewick-cli's entry point.
#include <unistd.h>

#include <string>
#include <vector>

#include "cli.h"
#include "card_command.h"
#include "json.h"
#include "log.h"
#include "problems.h"
#include "removal.h"
#include "shown.h"
#include "icon.h"

int main(int argc, char** argv) {
    CliIo io;
    io.colour = isatty(STDOUT_FILENO);
    io.askable = isatty(STDIN_FILENO);
    return cliMain(std::vector<std::string>(argv + 1, argv + argc), io);
}
