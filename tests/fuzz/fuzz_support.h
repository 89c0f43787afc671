// What the fuzz targets share: one card directory per process, the host set
// up as start-up leaves it, key scripts that stop a run which waits too long,
// and the fixtures the seed writer and the installation target build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host.h"
#include "romwriter.h"

namespace fuzz {

using romwriter::Bytes;

// A fresh host directory for a card, made once per process and removed at
// its exit.
const std::string& cardDirectory(const char* name);

// Writes `data` to the card path `cardPath` (parents made) of the card
// directory `card`.
void writeCardFile(const std::string& card, const std::string& cardPath, const uint8_t* data,
                   size_t size);
// Removes a card path and everything below it.
void removeCardPath(const std::string& card, const std::string& cardPath);
Bytes readCardFile(const std::string& card, const std::string& cardPath);
bool cardFileExists(const std::string& card, const std::string& cardPath);

// hostReset, the consoles as start-up makes them, the cards mounted with
// argv[0] on the home card; false when nothing mounted.
bool setUpHost(bool dsi, const std::string& sd, const std::string& fat, const std::string& argv0);

// Runs `body` under `script`; a run that samples past the script's end has
// hung on a question, which is a finding: the process aborts with the
// screens written to standard error.
void runWithKeys(const std::string& script, void (*body)(void*), void* context);

// The bottom screen's text, rows joined.
std::string bottomText();

// Stops the fuzzer with a message and both screens.
[[noreturn]] void finding(const std::string& what);

// Forwarder templates with their path fields where the builders write them,
// and a program image carrying both.
Bytes sdcardTemplate();
Bytes flashcardTemplate();
Bytes programImage();

// CRC-16/MODBUS and SHA-1, kept apart from the platform's.
uint16_t crc16(const uint8_t* data, size_t size);
Bytes sha1(const uint8_t* data, size_t size);

}  // namespace fuzz
