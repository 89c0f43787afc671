// The system's own texts for the flows' reports, as the console shows them.
#include "report_texts.h"

#include <stdio.h>
#include <string.h>

#include "text.h"

static const size_t SHOWN_SIZE = 512;

static const char DSIWARE_QUESTION[] =
    "This is a DSiWare title!\nYou can install directly using\nLarkspur instead, for full "
    "\ncompatibility.\nInstall anyway?";
static const char BUSY_REASON[] =
    "The card is in use by\nanother run. Try again\nwhen it has finished.\n";

const char* consoleStepText(StepKind step) {
    switch (step) {
        case STEP_CHECK_SPACE:
            return "Enough room on SD card?...";
        case STEP_CHECK_MENU_SLOT:
            return "Open DSi menu slot?...";
        case STEP_NEW_GAME_CODE:
            return "Fixing Game Code...";
        case STEP_IQUE_MARK:
            return "iQue Hack...";
        case STEP_CREATE_CONTENT:
            return "Creating 00000000.app...";
        case STEP_FIX_HEADER:
            return "Fixing header...";
        case STEP_CREATE_FORWARDER:
            break;
    }
    return "Creating forwarder...";
}

// A path as the console may show it: its control bytes as '?'.
static const char* _shown(char* out, const char* path) {
    return shownText(out, SHOWN_SIZE, path ? path : "", false);
}

char* consoleHeadingText(char* out, size_t size, const FlowStart& start) {
    char shown[SHOWN_SIZE];
    snprintf(out, size, "Installing %s\n\n", _shown(shown, start.game));
    return out;
}

static const char* _metadataFailure(MetadataCause cause) {
    switch (cause) {
        case METADATA_OPEN_INPUT:
            return "Error at opening %s for reading.\n";
        case METADATA_OPEN_OUTPUT:
            return "Error at opening %s for writing.\n";
        case METADATA_READ:
            return "Error at reading %s.\n";
        case METADATA_WRITE:
            break;
    }
    return "Error at writing %s.\n";
}

char* consoleEventText(char* out, size_t size, const Event& event) {
    const char* text = "";
    switch (event.kind) {
        case EVENT_TEMPLATE_COPIED:
            text = "Template copied to SD.\n";
            break;
        case EVENT_FORWARDER_BUILT:
            text = "Forwarder created.\n\n";
            break;
        case EVENT_INSTALL_SIZE:
            text = "Install Size: ";
            break;
        case EVENT_DELETING:
            text = "\nDeleting:\n";
            break;
        case EVENT_DELETED:
            text = "\n";
            break;
        case EVENT_METADATA_BEGUN:
        case EVENT_METADATA_USAGE:
            text = "MakeTMD for DSiWare Homebrew\nby the Brindlewick team\n";
            break;
        case EVENT_METADATA_FAILED:
            // The writer's own files, whose names the flow made.
            snprintf(out, size, _metadataFailure(event.cause), event.path ? event.path : "");
            return out;
    }
    snprintf(out, size, "%s", text);
    return out;
}

char* consoleQuestionText(char* out, size_t size, const Question& question) {
    char shown[SHOWN_SIZE];
    switch (question.kind) {
        case QUESTION_CONFIRM_INSTALL:
            snprintf(out, size, "Are you sure you want to install\n%s\n",
                     _shown(shown, question.path));
            break;
        case QUESTION_DSIWARE:
            snprintf(out, size, "%s", DSIWARE_QUESTION);
            break;
        case QUESTION_TITLE_IN_USE:
            snprintf(out, size, "Title %08x is already used.\nInstall anyway?",
                     (unsigned)question.tidLow);
            break;
        case QUESTION_NO_MENU_SLOT:
            snprintf(out, size, "Try installing anyway?");
            break;
        case QUESTION_REPLACE_FORWARDER:
            snprintf(out, size, "Forwarder already exists.\nReplace it?");
            break;
    }
    return out;
}

// A lead, the file and why the card refused it, each on its own line.
static char* _withPath(char* out, size_t size, const char* lead, const Outcome& outcome) {
    char shown[SHOWN_SIZE];
    snprintf(out, size, "%s%s\n%s\n", lead, _shown(shown, outcome.path), strerror(outcome.error));
    return out;
}

static const char* _plainReason(OutcomeCause cause) {
    switch (cause) {
        case CAUSE_ANSWERED_NO:
            return "User cancelled install.\n";
        case CAUSE_NO_MENU_SLOT:
            return "Not enough icon slots available.\n";
        case CAUSE_TARGET_HEADER:
            return "Failed to read target header.\n";
        case CAUSE_TEMPLATE_HEADER:
            return "Failed to read template header.\n";
        case CAUSE_HEADER_CRC:
            return "Header CRC check failed. This ROM may be corrupt.\n";
        case CAUSE_TARGET_BANNER:
            return "Failed to read target banner.\n";
        case CAUSE_BANNER_CRC:
            return "Icon/Title CRC check failed. This ROM may be corrupt.\n";
        case CAUSE_OPEN_IMAGE:
            return "Could not open file.\n";
        case CAUSE_NOT_DSI_TITLE:
            return "This is not a DSi ROM.\n";
        case CAUSE_NO_SPACE:
            return "Not enough space on SD.\n";
        case CAUSE_METADATA_FAILED:
            return "Failed to generate TMD.\n";
        case CAUSE_CARD_BUSY:
            return BUSY_REASON;
        default:
            return "";
    }
}

char* consoleReasonText(char* out, size_t size, const Outcome& outcome) {
    switch (outcome.cause) {
        case CAUSE_PATH_TOO_LONG:
            snprintf(out, size, "Path too long for the forwarder (%d of %d characters).\n",
                     outcome.length, outcome.limit);
            return out;
        case CAUSE_MKDIR_FAILED:
            return _withPath(out, size, "Could not make the directory:\n", outcome);
        case CAUSE_TEMPLATE_COPY_FAILED:
            return _withPath(out, size, "Template copy failed.\n", outcome);
        case CAUSE_OPEN_FOR_UPDATE:
            return _withPath(out, size, "Could not open for update:\n", outcome);
        case CAUSE_WRITE_FORWARDER:
            return _withPath(out, size, "Could not write the forwarder:\n", outcome);
        case CAUSE_COPY_FAILED:
            return _withPath(out, size, "", outcome);
        case CAUSE_HEADER_WRITE_FAILED:
            return _withPath(out, size, "Could not write the new header:\n", outcome);
        default:
            snprintf(out, size, "%s", _plainReason(outcome.cause));
            return out;
    }
}
