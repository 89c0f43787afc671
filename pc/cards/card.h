// The card a PC front end works on, with the host platform set up on it, and
// the PC's own files beside it.
#pragma once

#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "platform.h"

// Exit statuses.
enum CliStatus {
    CLI_OK = 0,
    CLI_FAILED = 1,  // a game not installed, a problem found, a file not read
    CLI_USAGE = 64,  // bad use: one line on standard error
};

// Where a command reads and writes; `colour` when standard output is a
// terminal (colours, the icon; --color and NO_COLOR have the last word),
// `askable` when standard input is one.
struct CliIo {
    FILE* out = stdout;
    FILE* err = stderr;
    FILE* in = stdin;
    bool colour = false;
    bool askable = false;
};

// The card a command works on: the SD card in DSi mode or the flashcard in
// DS mode.
struct CliCard {
    bool dsi = true;
    std::string directory;  // host directory; empty: none
    const char* device() const { return dsi ? "sd:" : "fat:"; }
};

// Resets the host platform, sets up both consoles as start-up does, mounts
// the card (when it has a directory) and the read-only "host:" device over
// the PC's files. False when the card did not mount.
bool cliStartHost(const CliCard& card, int language);

// Closes what the last command left open (the program image's stream).
void cliStopHost();

// Mounts the program image's embedded filesystem as "nitro:": `option`
// (--program) when given, else the card's own /Brindlewick.dsi or
// /Brindlewick.nds, else the one installed beside this program. `used` gets
// the image's path. False with the reason in `error`.
bool cliMountProgram(const std::string& option, const CliCard& card, std::string* used,
                     std::string* error);

// Whether a card path is where the card's own program image lies
// ("/Brindlewick.dsi", "/Brindlewick.nds"), which is no game to install.
bool cliIsProgramPath(const std::string& cardPath);

// The device path of a host file: on the card when it lies inside it, else
// through "host:". Empty when the file does not exist.
std::string cliDevicePath(const CliCard& card, const std::string& hostPath);
// The host path of a card path ("/title/...", on the card's device).
std::string cliHostPath(const CliCard& card, const std::string& cardPath);

// Opens a regular file of the PC's for reading, never waiting on a FIFO;
// -1 with errno (EISDIR, ENXIO for anything else that is not a file).
int cliOpenPcFile(const char* path, struct stat* st);
// Fills in the reading side of a device whose files are the PC's descriptors
// (its file state an int): close, read, seek.
void cliDescriptorDevice(devoptab_t* device);

// A card file opened for reading as the system opens it: beneath the card,
// no link followed, only a regular file. Null when it is none of that.
FILE* cliOpenCardFile(const CliCard& card, const std::string& cardPath);

// Why the file at `path` (a path of the PC's) cannot serve as the template of
// the system-memory or the flashcard forwarder, as the installer would use
// it: a regular file holding a DSi header whose CRC holds, its banner area
// and the path field where the installer writes the game's path, apart and
// inside the file, and for system memory a title kind it takes. Empty when
// it can.
std::string cliTemplateProblem(const std::string& path, bool flashcard);
// False with "--template: 'PATH' is no ... template: WHY" in `error`.
bool cliCheckTemplate(const std::string& path, bool flashcard, std::string* error);
// Makes the file the template that installations copy ("nitro:/sdcard.nds"
// or "nitro:/flashcard.nds"), in place of the program image's, until the
// host is started again.
void cliServeTemplate(const std::string& path, bool flashcard);
