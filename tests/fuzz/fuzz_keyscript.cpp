// The launcher's key-script parser against a model of the grammar written
// apart from it: a script is accepted exactly when the model accepts it, and
// sampled frame by frame it holds the buttons the model says, then ends.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr long MAX_COUNT = 1000000;   // the largest N of NAME*N and wait:N
constexpr long MAX_CHECKED = 200000;  // samples compared per input
// Nine digits stay below 2^31, so count() cannot overflow even a 32-bit long. Leading zeros use up
// digits too: 0000000001 is refused for its length.
constexpr size_t MAX_COUNT_DIGITS = 9;

struct Button {
    const char* name;
    u32 key;
};

const Button buttons[] = {
    {"a", KEY_A},   {"b", KEY_B},       {"x", KEY_X},         {"y", KEY_Y},
    {"l", KEY_L},   {"r", KEY_R},       {"start", KEY_START}, {"select", KEY_SELECT},
    {"up", KEY_UP}, {"down", KEY_DOWN}, {"left", KEY_LEFT},   {"right", KEY_RIGHT},
};

// One run of samples with the same buttons held.
struct Span {
    u32 keys;
    long samples;
};

// Folds ASCII letters only, whatever the locale; bytes from 0x80 up pass unchanged and match no
// button name.
std::string lower(const std::string& s) {
    std::string out;
    for (unsigned char c : s) out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c);
    return out;
}

// Returns 0 for anything but a count from 1 to MAX_COUNT, a plain 0 included, so callers need one
// test for refusal. 007 gives 7; a sign or an empty string gives 0.
long count(const std::string& digits) {
    if (digits.empty() || digits.size() > MAX_COUNT_DIGITS) return 0;
    long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value <= MAX_COUNT ? value : 0;
}

// Returns 0 unless each name between plus signs is a button. An empty name matches none, so a+ and
// +a are refused, while a+a is the same as a.
u32 buttonSet(const std::string& names) {
    u32 keys = 0;
    size_t start = 0;
    for (;;) {
        const size_t plus = names.find('+', start);
        const std::string name =
            names.substr(start, plus == std::string::npos ? plus : plus - start);
        u32 key = 0;
        for (const Button& b : buttons)
            if (name == b.name) key = b.key;
        if (!key) return 0;
        keys |= key;
        if (plus == std::string::npos) return keys;
        start = plus + 1;
    }
}

// Appends the samples one token stands for, or returns false when the grammar refuses it. A dump
// is accepted but takes no sample.
bool token(const std::string& raw, std::vector<Span>* spans) {
    const std::string t = lower(raw);
    if (t == "dump") return true;
    if (t == "wait") {
        spans->push_back({0, 1});
        return true;
    }
    if (t.rfind("wait:", 0) == 0) {
        const long n = count(t.substr(5));
        if (n) spans->push_back({0, n});
        return n != 0;
    }
    const size_t star = t.find('*');
    const u32 keys = buttonSet(t.substr(0, star));
    const long n = star == std::string::npos ? 1 : count(t.substr(star + 1));
    if (!keys || !n) return false;
    spans->push_back({keys, n});
    // One sample with nothing held follows a press, so that the same button in the next token is
    // newly pressed again: A*3 makes four samples, three held and one released.
    spans->push_back({0, 1});
    return true;
}

// Tokens between spaces, tabs, line ends and commas; '#' to the end of the
// line is a comment.
bool model(const std::string& script, std::vector<Span>* spans) {
    std::string current;
    // Goes one step past the end, where a line end is assumed, so that a last token with nothing
    // after it still reaches token().
    for (size_t i = 0; i <= script.size(); i++) {
        const char c = i < script.size() ? script[i] : '\n';
        // The mark also ends a token it touches: A#x is A and then a comment. The loop's own step
        // skips the line end, which needs no second flush because the token is handled here.
        if (c == '#') {
            while (i < script.size() && script[i] != '\n') i++;
            if (!current.empty() && !token(current, spans)) return false;
            current.clear();
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') {
            if (!current.empty() && !token(current, spans)) return false;
            current.clear();
        } else {
            current += c;
        }
    }
    return true;
}

bool ended = false;
void scriptEnded() {
    ended = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = fopen("/dev/null", "w");
    const std::string script(reinterpret_cast<const char*>(data), size);
    hostReset();
    hostSetSnapshotOutput(sink);
    std::vector<Span> spans;
    const bool accepted = model(script, &spans);
    std::string error;
    if (hostLoadKeyScript(script, &error) != accepted)
        fuzz::finding(accepted ? "refused a script the grammar allows: " + error
                               : "accepted a script the grammar refuses");
    if (!accepted) {
        if (error.empty()) fuzz::finding("refused without a message");
        return 0;
    }
    // Wider than 32 bits because 2148 tokens of wait:1000000 already pass INT32_MAX, where the
    // host's count is expected to stop.
    long long total = 0;
    for (const Span& span : spans) total += span.samples;
    if (hostScriptStepsLeft() != (total > INT32_MAX ? INT32_MAX : total))
        fuzz::finding("steps left differ from the script's samples");
    ended = false;
    hostSetScriptEndHandler(scriptEnded);
    long checked = 0;
    u32 previous = 0;
    for (const Span& span : spans) {
        for (long i = 0; i < span.samples && checked < MAX_CHECKED; i++, checked++) {
            swiWaitForVBlank();
            scanKeys();
            if (ended) fuzz::finding("the script ended early");
            if (keysHeld() != span.keys) fuzz::finding("held buttons differ from the script");
            if (keysDown() != (span.keys & ~previous)) fuzz::finding("new presses differ");
            // A second sample in the same frame presses nothing new.
            scanKeys();
            if (keysDown() != 0 || keysHeld() != span.keys) fuzz::finding("a frame sampled twice");
            previous = span.keys;
        }
    }
    // Below the cap every span was played in full, so one more sample must end the script; an
    // empty script ends on its first sample. At the cap samples may be left over, and the end is
    // not tested.
    if (checked < MAX_CHECKED) {
        swiWaitForVBlank();
        scanKeys();
        if (!ended) fuzz::finding("the script went on past its end");
    }
    hostSetScriptEndHandler(nullptr);
    return 0;
}
