// What the PC takes from the system's crypto library: SHA-1 and base64.
// libcrypto on Linux (host_crypto.cpp), BCrypt and CryptoAPI on Windows
// (platform/windows/host_crypto.cpp); both behave alike byte for byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

enum { HOST_SHA1_SIZE = 20 };

// A SHA-1 under way. Start gives it the library's state, Finish frees it:
// every Start needs its Finish. A state the system cannot give (no memory)
// ends the program with a message, as a wrong digest would break a title.
struct HostSha1 {
    void* state;
    void* extra;
};
void hostSha1Start(HostSha1* sha);
void hostSha1Add(HostSha1* sha, const void* data, size_t size);
void hostSha1Finish(HostSha1* sha, uint8_t digest[HOST_SHA1_SIZE]);
// The digest of one buffer.
void hostSha1(uint8_t digest[HOST_SHA1_SIZE], const void* data, size_t size);

// Base64 with padding (RFC 4648, the standard alphabet). Decoding takes only
// whole groups of four of that alphabet, "=" only as the last one or two
// characters, and nothing else (no spaces, no line breaks).
bool hostFromBase64(const std::string& text, std::string* bytes);
std::string hostToBase64(const std::string& bytes);

// The strict form hostFromBase64 takes, checked here so that every system's
// decoder sees only text they all read alike.
inline bool hostIsBase64(const std::string& text) {
    if (text.size() % 4) return false;
    size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') pad++;
    for (size_t i = 0; i < text.size() - pad; i++) {
        const char c = text[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9') && c != '+' && c != '/') return false;
    }
    return true;
}
