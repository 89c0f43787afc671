// A small JSON writer for the commands' --json documents.
#include <stdio.h>

#include "cli.h"

std::string cliJsonEscape(const std::string& bytes, bool latin1) {
    std::string out = "\"";
    for (char c : bytes) {
        const u8 byte = (u8)c;
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte == 0x7F || (latin1 && byte >= 0x80 && byte < 0xA0)) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
            out += escaped;
        } else if (latin1 && byte >= 0xA0) {
            out += (char)(0xC0 | (byte >> 6));
            out += (char)(0x80 | (byte & 0x3F));
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Called before each value or opening bracket to write the separator, the indentation and the key.
// first_ has one entry per open object or array, true until its first member is written, which
// decides between a newline and a comma. A null key is for array elements and the outermost value.
void CliJson::_key(const char* key) {
    if (!first_.empty()) {
        fputs(first_.back() ? "\n" : ",\n", out_);
        first_.back() = false;
    }
    fprintf(out_, "%*s", (int)first_.size() * 2, "");
    if (key) fprintf(out_, "%s: ", cliJsonEscape(key).c_str());
}

void CliJson::beginObject(const char* key) {
    _key(key);
    fputc('{', out_);
    first_.push_back(true);
}

void CliJson::beginArray(const char* key) {
    _key(key);
    fputc('[', out_);
    first_.push_back(true);
}

// Needs a matching begin call, since first.back() must have an entry. Popping before the
// indentation lines the bracket up with the line that opened it, and an empty container stays as
// {} or [] on one line.
static void _close(FILE* out, std::vector<bool>& first, char bracket) {
    const bool empty = first.back();
    first.pop_back();
    if (!empty) fprintf(out, "\n%*s", (int)first.size() * 2, "");
    fputc(bracket, out);
}

void CliJson::endObject() {
    _close(out_, first_, '}');
}
void CliJson::endArray() {
    _close(out_, first_, ']');
}

void CliJson::string(const char* key, const std::string& value) {
    _key(key);
    fputs(cliJsonEscape(value).c_str(), out_);
}

void CliJson::path(const char* key, const std::string& value) {
    _key(key);
    fputs(cliJsonEscape(value, false).c_str(), out_);
}

void CliJson::number(const char* key, long long value) {
    _key(key);
    fprintf(out_, "%lld", value);
}

void CliJson::boolean(const char* key, bool value) {
    _key(key);
    fputs(value ? "true" : "false", out_);
}

void CliJson::null(const char* key) {
    _key(key);
    fputs("null", out_);
}

void CliJson::finish() {
    fputc('\n', out_);
}
