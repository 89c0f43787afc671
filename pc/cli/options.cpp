// The command line's options: GNU-style long options, "--" ending them.
#include <string.h>

#include <algorithm>

#include "card_command.h"
#include "cli.h"
#include "icon.h"
#include "json.h"
#include "log.h"
#include "problems.h"
#include "removal.h"
#include "shown.h"

bool CliArgs::has(const std::string& name) const {
    return count(name) > 0;
}

int CliArgs::count(const std::string& name) const {
    int n = 0;
    for (const auto& option : options)
        if (option.first == name) n++;
    return n;
}

std::string CliArgs::value(const std::string& name) const {
    std::string found;
    for (const auto& option : options)
        if (option.first == name) found = option.second;
    return found;
}

static size_t _distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string cliSuggestion(const std::string& given, const std::vector<std::string>& names) {
    std::string best;
    size_t bestDistance = std::max<size_t>(2, given.size() / 3) + 1;
    for (const std::string& name : names) {
        const size_t d = _distance(given, name);
        const bool prefix = given.size() >= 3 && name.compare(0, given.size(), given) == 0;
        if (prefix && best.empty()) return name;
        if (d < bestDistance) {
            best = name;
            bestDistance = d;
        }
    }
    return best;
}

static std::string _didYouMean(const std::string& given, const std::vector<std::string>& names) {
    const std::string suggestion = cliSuggestion(given, names);
    return suggestion.empty() ? "" : "; did you mean " + suggestion + "?";
}

static const CliOption* _known(const std::vector<CliOption>& known, const std::string& name) {
    for (const CliOption& option : known)
        if (name == option.name) return &option;
    return nullptr;
}

// One "--name", "--name=value" or "--name value" at args[*i].
static bool _option(const std::vector<std::string>& args, size_t* i,
                    const std::vector<CliOption>& known, CliArgs* parsed, std::string* error) {
    const std::string& arg = args[*i];
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const CliOption* option = _known(known, name);
    if (!option) {
        std::vector<std::string> names;
        for (const CliOption& o : known) names.push_back(o.name);
        // --color is taken before any command sees the line.
        names.push_back("--color");
        *error = "unknown option '" + name + "'" + _didYouMean(name, names);
        return false;
    }
    if (!option->takesValue) {
        if (equals != std::string::npos) {
            *error = name + " takes no value";
            return false;
        }
        parsed->options.push_back({name, ""});
        return true;
    }
    if (equals != std::string::npos) {
        parsed->options.push_back({name, arg.substr(equals + 1)});
        return true;
    }
    if (*i + 1 >= args.size()) {
        *error = name + " needs a value";
        return false;
    }
    parsed->options.push_back({name, args[++*i]});
    return true;
}

bool cliParse(const std::vector<std::string>& args, const std::vector<CliOption>& known,
              CliArgs* parsed, std::string* error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (!_option(args, &i, known, parsed, error)) return false;
        } else {
            parsed->words.push_back(arg);
        }
    }
    return true;
}

int cliUsage(CliIo& io, const std::string& command, const std::string& text) {
    fprintf(io.err, "brindlewick-cli%s%s: %s (see brindlewick-cli%s%s --help)\n",
            command.empty() ? "" : " ", command.c_str(), cliPathText(text).c_str(),
            command.empty() ? "" : " ", command.c_str());
    return CLI_USAGE;
}

int cliFail(CliIo& io, const std::string& command, const std::string& text) {
    fprintf(io.err, "brindlewick-cli %s: %s\n", command.c_str(), cliPathText(text).c_str());
    return CLI_FAILED;
}

bool cliCardFrom(const CliArgs& args, CliCard* card, std::string* error) {
    const int cards = args.count("--sd") + args.count("--fat");
    if (cards != 1) {
        *error =
            cards ? "give either --sd DIR or --fat DIR, once" : "--sd DIR or --fat DIR is needed";
        return false;
    }
    card->dsi = args.has("--sd");
    card->directory = args.value(card->dsi ? "--sd" : "--fat");
    struct stat st;
    if (::stat(card->directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = std::string(card->dsi ? "--sd" : "--fat") + ": '" + card->directory +
                 "' is not a directory";
        return false;
    }
    return true;
}
