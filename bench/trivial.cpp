// A program that does nothing but load what the launcher loads (the C++
// library and libcrypto): the floor of the launcher's start-up.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <string>

int main(int argc, char** argv) {
    std::string name = argc > 0 ? argv[0] : "";
    // Never taken; it keeps both libraries linked.
    if (argc > 1000) {
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
        return digest[0];
    }
    return 0;
}
