// SHA-1 from BCrypt and base64 from CryptoAPI: Windows' own libraries.
#include "host_crypto.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
// clang-format on
#include <stdio.h>
#include <stdlib.h>

// The provider is opened once; its hash objects are larger than any fixed
// record would safely hold, so each takes the size BCrypt names.
struct Sha1Provider {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    DWORD objectSize = 0;
};

// What only a system out of memory refuses.
[[noreturn]] static void _refused(const char* what) {
    fprintf(stderr, "brindlewick: the system refused %s\n", what);
    abort();
}

static const Sha1Provider& _provider() {
    static const Sha1Provider provider = [] {
        Sha1Provider p;
        DWORD got = 0;
        if (BCryptOpenAlgorithmProvider(&p.algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0) != 0 ||
            BCryptGetProperty(p.algorithm, BCRYPT_OBJECT_LENGTH, (PUCHAR)&p.objectSize,
                              sizeof(p.objectSize), &got, 0) != 0 ||
            got != sizeof(p.objectSize))
            _refused("a SHA-1 (BCrypt)");
        return p;
    }();
    return provider;
}

void hostSha1Start(HostSha1* sha) {
    const Sha1Provider& provider = _provider();
    void* object = malloc(provider.objectSize);
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!object || BCryptCreateHash(provider.algorithm, &hash, (PUCHAR)object, provider.objectSize,
                                    nullptr, 0, 0) != 0)
        _refused("a SHA-1 (BCrypt)");
    sha->state = hash;
    sha->extra = object;
}

void hostSha1Add(HostSha1* sha, const void* data, size_t size) {
    // BCryptHashData takes at most 4 GiB - 1 a call.
    const UCHAR* bytes = static_cast<const UCHAR*>(data);
    while (size) {
        const ULONG piece = size > 0x80000000u ? 0x80000000u : (ULONG)size;
        if (BCryptHashData(sha->state, (PUCHAR)bytes, piece, 0) != 0) _refused("a SHA-1 (BCrypt)");
        bytes += piece;
        size -= piece;
    }
}

void hostSha1Finish(HostSha1* sha, uint8_t digest[HOST_SHA1_SIZE]) {
    if (BCryptFinishHash(sha->state, digest, HOST_SHA1_SIZE, 0) != 0) _refused("a SHA-1 (BCrypt)");
    BCryptDestroyHash(sha->state);
    free(sha->extra);
    sha->state = nullptr;
    sha->extra = nullptr;
}

void hostSha1(uint8_t digest[HOST_SHA1_SIZE], const void* data, size_t size) {
    HostSha1 sha;
    hostSha1Start(&sha);
    hostSha1Add(&sha, data, size);
    hostSha1Finish(&sha, digest);
}

bool hostFromBase64(const std::string& text, std::string* bytes) {
    if (!hostIsBase64(text)) return false;
    if (text.empty()) {
        bytes->clear();
        return true;
    }
    DWORD size = (DWORD)(text.size() / 4 * 3);
    std::string out(size, '\0');
    if (!CryptStringToBinaryA(text.data(), (DWORD)text.size(), CRYPT_STRING_BASE64,
                              (BYTE*)out.data(), &size, nullptr, nullptr))
        return false;
    out.resize(size);
    *bytes = out;
    return true;
}

std::string hostToBase64(const std::string& bytes) {
    if (bytes.empty()) return "";
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD size = 0;
    if (!CryptBinaryToStringA((const BYTE*)bytes.data(), (DWORD)bytes.size(), flags, nullptr,
                              &size))
        _refused("a base64 text (CryptoAPI)");
    std::string out(size, '\0');
    if (!CryptBinaryToStringA((const BYTE*)bytes.data(), (DWORD)bytes.size(), flags, out.data(),
                              &size))
        _refused("a base64 text (CryptoAPI)");
    out.resize(size);  // without the terminating NUL
    return out;
}
