// SHA-1 and base64 from OpenSSL's libcrypto.
#include "host_crypto.h"

#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>

// What only a system out of memory refuses.
[[noreturn]] static void _refused(const char* what) {
    fprintf(stderr, "brindlewick: the system refused %s\n", what);
    abort();
}

void hostSha1Start(HostSha1* sha) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1) _refused("a SHA-1 (libcrypto)");
    sha->state = ctx;
    sha->extra = nullptr;
}

void hostSha1Add(HostSha1* sha, const void* data, size_t size) {
    if (size) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(sha->state), data, size);
}

void hostSha1Finish(HostSha1* sha, uint8_t digest[HOST_SHA1_SIZE]) {
    EVP_MD_CTX* ctx = static_cast<EVP_MD_CTX*>(sha->state);
    EVP_DigestFinal_ex(ctx, digest, nullptr);
    EVP_MD_CTX_free(ctx);
    sha->state = nullptr;
}

void hostSha1(uint8_t digest[HOST_SHA1_SIZE], const void* data, size_t size) {
    if (EVP_Digest(data, size, digest, nullptr, EVP_sha1(), nullptr) != 1)
        _refused("a SHA-1 (libcrypto)");
}

bool hostFromBase64(const std::string& text, std::string* bytes) {
    if (!hostIsBase64(text)) return false;
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock((unsigned char*)out.data(), (const unsigned char*)text.data(),
                                  (int)text.size());
    if (n < 0) return false;
    // The block decoder counts the padding as zero bytes.
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && pad < 2; i--) pad++;
    out.resize((size_t)n - pad);
    *bytes = out;
    return true;
}

std::string hostToBase64(const std::string& bytes) {
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int n = EVP_EncodeBlock((unsigned char*)out.data(), (const unsigned char*)bytes.data(),
                                  (int)bytes.size());
    out.resize((size_t)n);
    return out;
}
