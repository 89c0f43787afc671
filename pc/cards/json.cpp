// A small JSON writer for the commands' --json documents.
#include "json.h"

#include <stdio.h>

#include "platform.h"

// The length of the well-formed UTF-8 sequence at `at`, or 0: no overlong
// forms, no surrogates, nothing past U+10FFFF.
static size_t _utf8Length(const std::string& bytes, size_t at) {
    const u8 lead = (u8)bytes[at];
    size_t length;
    u8 low = 0x80, high = 0xBF;  // the bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > bytes.size()) return 0;
    for (size_t i = 1; i < length; i++) {
        const u8 next = (u8)bytes[at + i];
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

static const char REPLACEMENT[] = "\xEF\xBF\xBD";  // U+FFFD

std::string cliJsonEscape(const std::string& bytes, bool latin1) {
    std::string out = "\"";
    for (size_t at = 0; at < bytes.size(); at++) {
        const char c = bytes[at];
        const u8 byte = (u8)c;
        if (!latin1 && byte >= 0x80) {
            // A name of the PC's: UTF-8 kept, each byte of anything else
            // replaced, so that the document stays UTF-8.
            const size_t length = _utf8Length(bytes, at);
            if (length == 0) {
                out += REPLACEMENT;
            } else {
                out.append(bytes, at, length);
                at += length - 1;
            }
            continue;
        }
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
