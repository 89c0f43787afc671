// The forwarder's own FAT reader, built for the host, over an
// arbitrary card: mounted, then every path the input names opened and read
// to its end in pieces, forwards and back.
//
//   u16 length, that many bytes of '\n'-separated paths, then a card as
//   fuzz_card.h describes it
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_card.h"

namespace forwarder {
extern "C" {
#include "fat_reader.h"
void fatReaderForgetSector(void);
}
}  // namespace forwarder

namespace {

fuzz_card::Card* card = nullptr;
// More reads than any walk of a card this size needs: a walk that goes on
// past it follows a loop.
constexpr uint32_t WALK_LIMIT = 1000000;

[[noreturn]] void finding(const std::string& what) {
    fprintf(stderr, "finding: %s\n", what.c_str());
    abort();
}

}  // namespace

extern "C" bool dldiReadSector(uint32_t lba, void* buffer) {
    if (card->reads >= WALK_LIMIT) finding("a walk that does not end");
    return card->read(lba, static_cast<uint8_t*>(buffer));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t pathBytes = data[0] | data[1] << 8;
    if (pathBytes > size - 2) return 0;
    std::string paths(reinterpret_cast<const char*>(data + 2), pathBytes);
    fuzz_card::Card parsed;
    parsed.readLimit = WALK_LIMIT + 1;
    if (!fuzz_card::parse(data + 2 + pathBytes, size - 2 - pathBytes, &parsed)) return 0;
    card = &parsed;
    forwarder::fatReaderForgetSector();
    if (forwarder::fatMount()) {
        size_t start = 0;
        static uint8_t buffer[4096];
        while (start <= paths.size()) {
            size_t end = paths.find('\n', start);
            if (end == std::string::npos) end = paths.size();
            std::string path = paths.substr(start, end - start);
            start = end + 1;
            parsed.reads = 0;
            forwarder::FatFile file;
            if (!forwarder::fatOpen(reinterpret_cast<const uint8_t*>(path.c_str()), &file))
                continue;
            uint32_t fileSize = file.size;
            uint32_t limit = fileSize < (1u << 20) ? fileSize : (1u << 20);
            for (uint32_t at = 0; at < limit; at += 1500) {
                uint32_t piece = limit - at < 1500 ? limit - at : 1500;
                if (!forwarder::fatRead(&file, at, buffer, piece)) break;
            }
            forwarder::fatRead(&file, limit / 2, buffer, 10 < fileSize - limit / 2 ? 10 : 0);
            forwarder::fatRead(&file, 0, buffer,
                               fileSize < sizeof buffer ? fileSize : sizeof buffer);
            if (forwarder::fatRead(&file, fileSize, buffer, 1))
                finding("read past the end: " + path);
        }
    }
    card = nullptr;
    return 0;
}
