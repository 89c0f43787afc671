// Building forwarders and installing them into system memory or onto a
// flashcard.
#pragma once

#include "frontend.h"
#include "platform.h"
#include "titles.h"

struct BannerOverride;  // build_options.h

// The forwarder templates in the embedded filesystem and their working copies.
#define SDCARD_TEMPLATE "nitro:/sdcard.nds"
#define SDCARD_TEMPLATE_COPY "sd:/_nds/template.dsi"
#define FLASHCARD_TEMPLATE "nitro:/flashcard.nds"
#define FLASHCARD_TEMPLATE_COPY "fat:/_nds/template.nds"

// Where each template's forwarder code reads the target path from.
enum {
    SDCARD_PATH_OFFSET = 0x1DD74,
    SDCARD_PATH_LENGTH = 252,
    FLASHCARD_PATH_OFFSET = 0x19655,
    FLASHCARD_PATH_LENGTH = 251,
};

// Every flow takes the front end it reports to and asks (`frontend.h`).

// Installs the forwarder for `fpath` (a path on the current drive, without a
// device prefix). True when installed and acknowledged.
bool install(const Frontend& frontend, const char* fpath, bool randomize);
// install without its first question, for a caller that has had the answer.
// `banner`, when not null, is the user's own in whole or in part.
bool installConfirmed(const Frontend& frontend, const char* fpath, bool randomize,
                      const BannerOverride* banner = nullptr);
// The next installation that draws a fresh identity takes the title ID
// 00030004/`tidLow` instead (a repair of the title there); 0: none.
void installWantIdentity(u32 tidLow);
// The flashcard flow, run by installConfirmed outside DSi mode, after the
// flow has begun.
bool installFc(const Frontend& frontend, const char* fpath, const BannerOverride* banner = nullptr);
// Ends a flow that failed: the outcome with its cause, then the
// acknowledgement (on the console the error, "Installation failed." and a key
// wait); always false.
bool installError(const Frontend& frontend, const Outcome& failure);
bool installError(const Frontend& frontend, OutcomeCause cause, const char* path = nullptr,
                  int error = 0);
// installError for a flow the user ended by answering No to `question`.
bool installDeclined(const Frontend& frontend, QuestionKind question);

// Builds the forwarder for the game image at `targetPath` into `outPath` as
// an installation builds its working copy: the template `templateSource`
// (SDCARD_TEMPLATE or FLASHCARD_TEMPLATE, or a file of the same kind) with
// the game's header fields and banner merged in and `fieldPath`, the path the
// forwarder will start, in its path field. A flow of its own: it begins, and
// ends with its outcome.
bool buildForwarder(const Frontend& frontend, const char* targetPath, const char* fieldPath,
                    const char* templateSource, const char* outPath, bool flashcard,
                    const BannerOverride* banner = nullptr);

// True when `imagePath` is a forwarder built from the template at
// `templatePath`: the template's bytes but for those a build writes (header,
// banner, path field). `path` then holds the path field's text; it needs
// SDCARD_PATH_LENGTH bytes.
bool readForwarderPath(const char* imagePath, const char* templatePath, bool flashcard, char* path);
