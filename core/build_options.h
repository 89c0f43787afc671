// What a desktop front end may ask of a build beyond the console's own flow,
// and the installer's verdicts on a game before a build.
#pragma once

#include "frontend.h"
#include "rom.h"

// Parts of the forwarder's banner in place of the game's. A whole banner
// replaces the game's (read from no game then); a title or the icon then
// replaces that part of whichever banner the build uses. Every CRC of the
// result is written afresh.
struct BannerOverride {
    bool haveBanner;
    sNDSBannerExt banner;  // checked by bannerFileProblem
    bool haveTitle[NDS_BANNER_LANGUAGES];
    u16 titles[NDS_BANNER_LANGUAGES][NDS_BANNER_TITLE_UNITS];  // ends with a 0 unit
    bool haveIcon;
    u8 icon[sizeof(sNDSBannerExt::icon)];
    u16 palette[16];
};

// The flows that build take one (installConfirmed, installFc, buildForwarder;
// null: the game's own banner, as the console builds).

// Why `size` bytes read from a banner file cannot be a forwarder's banner
// (null when they can, `banner` then holding them): a version the home menu
// knows (0x0001, 0x0002, 0x0003, 0x0103), its whole length, and every CRC
// the version defines right.
const char* bannerFileProblem(const u8* data, unsigned long size, sNDSBannerExt* banner);

// The installer's DSiWare test: what makes it ask "Install anyway?".
bool installLooksLikeDSiWare(const tDSiHeader* header);

// The cause an installation into system memory (or onto a flashcard, with
// `flashcard`) refuses the game at `fpath` with; CAUSE_NONE when the game
// passes the installer's checks of its header and banner (of the banner only
// when `banner` brings none of its own).
OutcomeCause installRefusal(const char* fpath, bool flashcard,
                            const BannerOverride* banner = nullptr);
// The same checks of a header and banner the caller has read (`header` null
// when it could not be; `status` as getRomBannerOf gives it).
OutcomeCause installRefusalOf(const tDSiHeader* header, const sNDSBannerExt* gameBanner,
                              RomBannerStatus status, bool flashcard,
                              const BannerOverride* banner = nullptr);
