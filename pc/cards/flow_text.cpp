// The flows' reports in the words of the PC's front ends.
#include "flow_text.h"

#include <stdio.h>
#include <string.h>

#include "report_words.h"
#include "shown.h"

const char* flowCardName(CardKind card) {
    return card == CARD_FLASHCARD ? "the flashcard" : "the SD card";
}

static std::string _path(const char* path) {
    return cliPathText(path ? path : "");
}

std::string flowHeading(const FlowStart& start) {
    if (start.kind == FLOW_BUILD)
        return std::string("Building the ") +
               (start.card == CARD_FLASHCARD ? "flashcard" : "system-memory") + " forwarder of " +
               _path(start.game);
    return "Installing " + _path(start.game);
}

std::string flowStepText(StepKind step, CardKind card) {
    switch (step) {
        case STEP_CHECK_SPACE:
            return std::string("Enough room on ") + flowCardName(card) + "?...";
        case STEP_CHECK_MENU_SLOT:
            return "Open home-menu slot?...";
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

static std::string _metadataFailure(const Event& event) {
    const std::string path = _path(event.path);
    switch (event.cause) {
        case METADATA_OPEN_INPUT:
            return "Error at opening " + path + " for reading.";
        case METADATA_OPEN_OUTPUT:
            return "Error at opening " + path + " for writing.";
        case METADATA_READ:
            return "Error at reading " + path + ".";
        case METADATA_WRITE:
            break;
    }
    return "Error at writing " + path + ".";
}

std::string flowEventText(const FlowStart& flow, const Event& event) {
    switch (event.kind) {
        case EVENT_TEMPLATE_COPIED:
            return flow.kind == FLOW_BUILD
                       ? "Template copied."
                       : std::string("Template copied to ") + flowCardName(event.card) + ".";
        case EVENT_FORWARDER_BUILT:
            return "Forwarder created.";
        case EVENT_INSTALL_SIZE:
            return "Install Size: " + cliBytes(event.bytes);
        case EVENT_DELETING:
            return "Deleting " + _path(event.path) + ":";
        case EVENT_DELETED:
        case EVENT_METADATA_BEGUN:
            return "";
        case EVENT_METADATA_USAGE:
            return "The metadata writer was not given its files.";
        case EVENT_METADATA_FAILED:
            return _metadataFailure(event);
    }
    return "";
}

static std::string _titleId(const Question& question) {
    char id[32];
    snprintf(id, sizeof(id), "%08x/%08x", (unsigned)question.tidHigh, (unsigned)question.tidLow);
    return id;
}

std::string flowQuestionText(const Question& question) {
    switch (question.kind) {
        case QUESTION_CONFIRM_INSTALL:
            return "Install " + _path(question.path) + "?";
        case QUESTION_DSIWARE:
            return "This is a DSiWare title! You can install it directly using Larkspur "
                   "instead, for full compatibility. Install anyway?";
        case QUESTION_TITLE_IN_USE:
            return "Title " + _titleId(question) +
                   " is already used. Install anyway, in its place?";
        case QUESTION_NO_MENU_SLOT:
            return "No home-menu slot is free. Install anyway?";
        case QUESTION_REPLACE_FORWARDER:
            break;
    }
    return "Forwarder " + _path(question.path) + " already exists. Replace it?";
}

static std::string _withPath(const std::string& lead, const Outcome& outcome) {
    return lead + _path(outcome.path) + ": " + strerror(outcome.error);
}

static const char* _questionSubject(QuestionKind kind) {
    switch (kind) {
        case QUESTION_CONFIRM_INSTALL:
            return "the installation";
        case QUESTION_DSIWARE:
            return "installing a DSiWare title";
        case QUESTION_TITLE_IN_USE:
            return "replacing the installed title";
        case QUESTION_NO_MENU_SLOT:
            return "installing without a free home-menu slot";
        case QUESTION_REPLACE_FORWARDER:
            break;
    }
    return "replacing the forwarder";
}

std::string flowReasonText(const FlowStart& flow, const Outcome& outcome) {
    switch (outcome.cause) {
        case CAUSE_NONE:
            return "";
        case CAUSE_ANSWERED_NO:
        case CAUSE_NO_MENU_SLOT:
            return std::string("No to ") + _questionSubject(outcome.question);
        case CAUSE_PATH_TOO_LONG:
            return "Path too long for the forwarder (" + std::to_string(outcome.length) + " of " +
                   std::to_string(outcome.limit) + " characters).";
        case CAUSE_MKDIR_FAILED:
            return _withPath("Could not make the directory ", outcome);
        case CAUSE_TEMPLATE_COPY_FAILED:
            return _withPath("Template copy failed: ", outcome);
        case CAUSE_TARGET_HEADER:
            return "Failed to read target header.";
        case CAUSE_TEMPLATE_HEADER:
            return "Failed to read template header.";
        case CAUSE_HEADER_CRC:
            return "Header CRC check failed. This ROM may be corrupt.";
        case CAUSE_TARGET_BANNER:
            return "Failed to read target banner.";
        case CAUSE_BANNER_CRC:
            return "Icon/Title CRC check failed. This ROM may be corrupt.";
        case CAUSE_OPEN_FOR_UPDATE:
            return _withPath("Could not open for update: ", outcome);
        case CAUSE_WRITE_FORWARDER:
            return _withPath("Could not write the forwarder: ", outcome);
        case CAUSE_OPEN_IMAGE:
            return "Could not open file.";
        case CAUSE_NOT_DSI_TITLE:
            return "This is not a DSi ROM.";
        case CAUSE_NO_SPACE:
            return std::string("Not enough space on ") + flowCardName(flow.card) + ".";
        case CAUSE_COPY_FAILED:
            return _withPath("Could not write ", outcome);
        case CAUSE_HEADER_WRITE_FAILED:
            return _withPath("Could not write the new header: ", outcome);
        case CAUSE_METADATA_FAILED:
            return "Failed to generate TMD.";
        case CAUSE_CARD_BUSY:
            break;
    }
    return "The card is in use by another run. Try again when it has finished.";
}

std::string flowEndLine(const FlowStart& flow, const Outcome& outcome) {
    if (outcome.kind == OUTCOME_DECLINED) return "Declined.";
    if (flow.kind == FLOW_BUILD)
        return outcome.kind == OUTCOME_INSTALLED ? "Forwarder built." : "No forwarder was built.";
    return installationLine(outcome.kind);
}
