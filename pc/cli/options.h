// The command line's words: options, usage lines and failures.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "card.h"

// One option a command takes: "--sd" with a value, "--yes" without.
struct CliOption {
    const char* name;
    bool takesValue;
};

// A parsed command line: options in order, and the other words.
struct CliArgs {
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> words;
    bool has(const std::string& name) const;
    std::string value(const std::string& name) const;  // the last one given
    int count(const std::string& name) const;
};

// False with the one-line complaint in `error`.
bool cliParse(const std::vector<std::string>& args, const std::vector<CliOption>& known,
              CliArgs* parsed, std::string* error);

// The name of `names` closest to a mistyped `given` (a few letters off, or
// one it begins), or empty when none is close.
std::string cliSuggestion(const std::string& given, const std::vector<std::string>& names);

// "brindlewick-cli CMD: TEXT (see brindlewick-cli CMD --help)", status 64.
int cliUsage(CliIo& io, const std::string& command, const std::string& text);
// "brindlewick-cli CMD: TEXT"; gives CLI_FAILED.
int cliFail(CliIo& io, const std::string& command, const std::string& text);

// --sd DIR or --fat DIR, exactly one, an existing directory. False with the
// complaint in `error`.
bool cliCardFrom(const CliArgs& args, CliCard* card, std::string* error);
