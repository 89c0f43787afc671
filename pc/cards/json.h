// JSON written as it goes.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

// A JSON document written as it goes: values in order, commas and
// indentation looked after.
class CliJson {
  public:
    explicit CliJson(FILE* out) : out_(out) {}
    void beginObject(const char* key = nullptr);
    void endObject();
    void beginArray(const char* key = nullptr);
    void endArray();
    void string(const char* key, const std::string& value);  // console text
    void path(const char* key, const std::string& value);    // UTF-8, else U+FFFD
    void number(const char* key, long long value);
    void boolean(const char* key, bool value);
    void null(const char* key);
    void finish();  // the final newline

  private:
    void _key(const char* key);
    FILE* out_;
    std::vector<bool> first_;  // per open level: nothing written in it yet
};

// Bytes of a console string as JSON text: 0x80-0xFF as the Latin-1
// characters the console shows. Without `latin1` (names and paths of the
// PC's), UTF-8 is kept and every byte that is not part of a well-formed
// sequence becomes U+FFFD, so the text is always valid UTF-8.
std::string cliJsonEscape(const std::string& bytes, bool latin1 = true);
