// The list widget: storage of items and header, cursor movement and paging,
// and the drawing on the lower screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu.h"
#include "test_support.h"

using testing_support::HostSetup;
using testing_support::runWithKeys;
using testing_support::screenColours;
using testing_support::screenRow;
using testing_support::screenText;
using testing_support::setUpHost;

// What the system's printf becomes: output to the selected console.
int hostPrintf(const char* format, ...);

namespace {

// The screen readers take a flag for the screen, and false picks the lower one, where the menu
// draws.
const bool BOTTOM = false;

// Lets a unique_ptr release a menu through freeMenu, the counterpart of newMenu. A test that
// leaves early on a failed ASSERT still frees its menu this way.
struct MenuDeleter {
    void operator()(Menu* m) const { freeMenu(m); }
};
using MenuPtr = std::unique_ptr<Menu, MenuDeleter>;

// Fills a new menu with "item 0" up to "item count-1", each without a value and not a directory. A
// count of 0 gives an empty page, and a count above MENU_ITEMS_PER_PAGE would lose the surplus,
// since a full menu drops further items.
MenuPtr menuWithItems(int count) {
    MenuPtr m(newMenu());
    for (int i = 0; i < count; i++) {
        // The string dies at the end of each round, so this helper depends on addMenuItem copying
        // the label.
        const std::string label = "item " + std::to_string(i);
        addMenuItem(m.get(), label.c_str(), nullptr, false);
    }
    return m;
}

// One frame of an owner's loop, from a fresh pad: the script's presses, then
// moveCursor.
bool moveWith(Menu* m, const std::string& keys) {
    // A fatal assertion can't be used in a function that returns a value, so a failed setup is
    // recorded here and the run goes on.
    EXPECT_TRUE(setUpHost(HostSetup{.mount = false}));
    bool changed = false;
    runWithKeys(keys, [&] {
        // The order is that of a real frame: wait for the blank, sample the pad, then let
        // moveCursor act on what that sample holds.
        swiWaitForVBlank();
        scanKeys();
        changed = moveCursor(m);
    });
    return changed;
}

// Returns void so that ASSERT can be used. A failure leaves only this helper, not the test that
// called it.
void setUpScreens() {
    ASSERT_TRUE(setUpHost(HostSetup{.mount = false}));
}

}  // namespace

TEST(MenuWidget, NewMenuIsEmpty) {
    MenuPtr m(newMenu());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->cursor, 0);
    EXPECT_EQ(m->page, 0);
    EXPECT_EQ(m->itemCount, 0);
    EXPECT_FALSE(m->nextPage);
    EXPECT_EQ(m->changePage, 0);
    // The header has to be an empty string, because EXPECT_STREQ treats a null pointer as
    // different from "".
    EXPECT_STREQ(m->header, "");
    // Goes over the whole array, not just up to itemCount, so unused slots must hold null pointers
    // as well.
    for (const Item& item : m->items) {
        EXPECT_FALSE(item.directory);
        EXPECT_EQ(item.label, nullptr);
        EXPECT_EQ(item.value, nullptr);
    }
}

// Covers both ends of the input: a label of 40 characters is cut to MENU_LABEL_MAX while a value
// of 600 stays whole, and an item with neither still takes a slot.
TEST(MenuWidget, ItemsAreCopiedAndLabelsCut) {
    MenuPtr m(newMenu());
    std::string label(40, 'L');
    std::string value(600, 'v');
    addMenuItem(m.get(), label.c_str(), value.c_str(), true);
    addMenuItem(m.get(), nullptr, nullptr, false);
    label.assign(40, 'x');  // the menu keeps its own copies
    value.assign(600, 'x');

    // Fatal, because the lines below read both slots and build strings from the pointers in the
    // first.
    ASSERT_EQ(m->itemCount, 2);
    EXPECT_TRUE(m->items[0].directory);
    EXPECT_EQ(std::string(m->items[0].label), std::string(MENU_LABEL_MAX, 'L'));
    EXPECT_EQ(std::string(m->items[0].value), std::string(600, 'v'));
    EXPECT_EQ(m->items[1].label, nullptr);
    EXPECT_EQ(m->items[1].value, nullptr);
    EXPECT_FALSE(m->items[1].directory);
}

// A full page ends at index 19. The extra item must neither raise the count nor overwrite that
// last slot.
TEST(MenuWidget, TwentyFirstItemIsDropped) {
    MenuPtr m = menuWithItems(MENU_ITEMS_PER_PAGE);
    addMenuItem(m.get(), "one too many", "value", false);
    EXPECT_EQ(m->itemCount, MENU_ITEMS_PER_PAGE);
    EXPECT_STREQ(m->items[MENU_ITEMS_PER_PAGE - 1].label, "item 19");
}

TEST(MenuWidget, HeaderKeepsTheEndOfALongText) {
    struct Case {
        const char* name;
        const char* text;
        std::string expected;
    };
    const std::string exact(MENU_HEADER_MAX, 'h');
    // With 43 characters and room for 30, the first 13 go and "ebrew/collections/favourites/x"
    // stays. The end of a path says more about where the user is than its start.
    const std::string longPath = "/roms/nds/homebrew/collections/favourites/x";  // 43
    // The table holds bare pointers into the two strings above, so these must outlive it.
    const std::vector<Case> cases = {
        {"short", "MAIN MENU", "MAIN MENU"},
        {"exactly thirty", exact.c_str(), exact},
        {"long path", longPath.c_str(), longPath.substr(longPath.size() - MENU_HEADER_MAX)},
        {"null empties", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuPtr m(newMenu());
        // An earlier header makes the null case meaningful: on a new menu the header would be
        // empty anyway. It also shows that a shorter text leaves no remains of a longer one.
        setMenuHeader(m.get(), "old header");
        setMenuHeader(m.get(), c.text);
        EXPECT_EQ(std::string(m->header), c.expected);
    }
}

// The two calls split the state between them. clearMenu drops the items and leaves position and
// header, while resetMenu zeroes the position and paging fields and leaves items and header.
TEST(MenuWidget, ClearAndResetKeepWhatTheyShould) {
    MenuPtr m = menuWithItems(5);
    setMenuHeader(m.get(), "/roms");
    // These values all differ from those of a new menu, so a field that was kept can be told from
    // one that was reset.
    m->cursor = 3;
    m->page = 2;
    m->nextPage = true;
    m->changePage = 1;

    clearMenu(m.get());
    EXPECT_EQ(m->itemCount, 0);
    for (const Item& item : m->items) {
        EXPECT_EQ(item.label, nullptr);
        EXPECT_EQ(item.value, nullptr);
    }
    EXPECT_EQ(m->cursor, 3);
    EXPECT_EQ(m->page, 2);
    EXPECT_TRUE(m->nextPage);
    EXPECT_EQ(m->changePage, 1);
    EXPECT_STREQ(m->header, "/roms");

    // Shows that a cleared menu fills again from slot 0, and gives resetMenu an item that it has
    // to keep.
    addMenuItem(m.get(), "again", nullptr, false);
    resetMenu(m.get());
    EXPECT_EQ(m->cursor, 0);
    EXPECT_EQ(m->page, 0);
    EXPECT_FALSE(m->nextPage);
    EXPECT_EQ(m->changePage, 0);
    EXPECT_EQ(m->itemCount, 1);
    EXPECT_STREQ(m->items[0].label, "again");
    EXPECT_STREQ(m->header, "/roms");
}

TEST(MenuWidget, NullMenuIsAccepted) {
    // Comes first because moveWith also sets up the host, which the printing and drawing further
    // down use.
    EXPECT_FALSE(moveWith(nullptr, "DOWN"));
    addMenuItem(nullptr, "label", "value", false);
    setMenuHeader(nullptr, "header");
    resetMenu(nullptr);
    clearMenu(nullptr);
    freeMenu(nullptr);
    hostPrintf("leftover");
    // Drawing a null menu still clears the lower screen.
    printMenu(nullptr);
    for (const std::string& row : screenText(BOTTOM)) EXPECT_EQ(row, std::string(32, ' '));
}

// DOWN and UP step by 1, RIGHT and LEFT by 10, and the result is held within the items. Past item
// 19 with nextPage set, the cursor becomes 0 and changePage +1; before item 0 on a later page,
// they become 19 and -1. A vertical step comes before a horizontal one, so DOWN+RIGHT from 0 goes
// to 1 and then 11, and UP+RIGHT from 5 goes to 4 and then 14.
TEST(MenuWidget, CursorMovement) {
    struct Case {
        const char* name;
        int items;
        bool nextPage;
        int page;
        int cursor;
        const char* keys;
        bool changed;
        int expectedCursor;
        int expectedChangePage;
    };
    // An empty page has its last item at 0 - 1, so DOWN there gives a cursor of -1 and still
    // counts as a change. A page of 10 items stays at 9 even with nextPage set, since only a full
    // page leads on to the next.
    const std::vector<Case> cases = {
        {"empty page, DOWN", 0, false, 0, 0, "DOWN", true, -1, 0},
        {"empty page, UP", 0, false, 0, 0, "UP", false, 0, 0},
        {"three, UP on first", 3, false, 0, 0, "UP", false, 0, 0},
        {"three, DOWN", 3, false, 0, 0, "DOWN", true, 1, 0},
        {"three, RIGHT clamps to last", 3, false, 0, 0, "RIGHT", true, 2, 0},
        {"three, DOWN on last", 3, false, 0, 2, "DOWN", false, 2, 0},
        {"three, LEFT clamps to first", 3, false, 0, 2, "LEFT", true, 0, 0},
        {"full page with more, DOWN on 19", 20, true, 0, 19, "DOWN", true, 0, +1},
        {"full page with more, RIGHT on 15", 20, true, 0, 15, "RIGHT", true, 0, +1},
        {"full page with more, RIGHT on 5", 20, true, 0, 5, "RIGHT", true, 15, 0},
        {"full last page, RIGHT on 15", 20, false, 0, 15, "RIGHT", true, 19, 0},
        {"full last page, DOWN on 19", 20, false, 0, 19, "DOWN", false, 19, 0},
        {"short page marked for more, DOWN on last", 10, true, 1, 9, "DOWN", false, 9, 0},
        {"later page, UP on 0", 20, false, 1, 0, "UP", true, 19, -1},
        {"later page, LEFT on 5", 20, false, 1, 5, "LEFT", true, 19, -1},
        {"later page, LEFT on 15", 20, false, 1, 15, "LEFT", true, 5, 0},
        {"later empty page, UP", 0, false, 2, 0, "UP", true, 19, -1},
        {"first page, UP on 0", 20, true, 0, 0, "UP", false, 0, 0},
        {"first page, LEFT on 5", 20, true, 0, 5, "LEFT", true, 0, 0},
        {"DOWN wins over UP", 5, false, 0, 2, "UP+DOWN", true, 3, 0},
        {"vertical and horizontal both apply", 20, false, 0, 0, "DOWN+RIGHT", true, 11, 0},
        {"UP and RIGHT both apply", 20, false, 0, 5, "UP+RIGHT", true, 14, 0},
        {"steps after a page change are ignored", 20, true, 0, 19, "DOWN+RIGHT", true, 0, +1},
        {"steps after a backward change are ignored", 20, false, 1, 0, "UP+LEFT", true, 19, -1},
        {"other buttons do nothing", 20, true, 1, 5, "A+B+X+START", false, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuPtr m = menuWithItems(c.items);
        m->nextPage = c.nextPage;
        m->page = c.page;
        m->cursor = c.cursor;
        // Each case that expects 0 thereby proves that moveCursor clears the field, even when no
        // button moves anything.
        m->changePage = 1;  // left over from an earlier call
        EXPECT_EQ(moveWith(m.get(), c.keys), c.changed);
        EXPECT_EQ(m->cursor, c.expectedCursor);
        EXPECT_EQ(m->changePage, c.expectedChangePage);
        EXPECT_EQ(m->page, c.page);  // the owner turns pages, not the widget
    }
}

TEST(MenuWidget, HeldButtonMovesOnce) {
    MenuPtr m = menuWithItems(10);
    std::vector<bool> changes;
    // All three frames share one script. Calling moveWith three times would start from a fresh pad
    // each time and count DOWN as a new press in every frame.
    runWithKeys("DOWN*3", [&] {
        for (int frame = 0; frame < 3; frame++) {
            swiWaitForVBlank();
            scanKeys();
            changes.push_back(moveCursor(m.get()));
        }
    });
    EXPECT_EQ(changes, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(m->cursor, 1);
}

TEST(MenuWidget, DrawsHeaderItemsAndCursor) {
    setUpScreens();
    MenuPtr m(newMenu());
    setMenuHeader(m.get(), "MAIN MENU");
    addMenuItem(m.get(), "Install", nullptr, false);
    addMenuItem(m.get(), "games", "/games", true);
    // An item without a label keeps its place: item i is drawn on row i + 2, so this one leaves
    // row 4 blank and the next stays on row 5.
    addMenuItem(m.get(), nullptr, "/hidden", false);
    addMenuItem(m.get(), std::string(40, 'f').c_str(), nullptr, false);
    addMenuItem(m.get(), std::string(40, 'd').c_str(), nullptr, true);
    m->cursor = 1;
    printMenu(m.get());

    const std::vector<std::string> text = screenText(BOTTOM);
    const std::vector<std::string> colours = screenColours(BOTTOM);
    // Pads to the 32 columns of a row. The text must not be longer than that, as the unsigned
    // subtraction would wrap.
    auto row = [](const std::string& s) { return s + std::string(32 - s.size(), ' '); };
    EXPECT_EQ(text[0], row("MAIN MENU"));
    // One letter stands for the colour of each printed cell, and a dot for a cell that nothing was
    // printed to. The space inside the header therefore counts as coloured.
    EXPECT_EQ(colours[0], std::string(9, 'g') + std::string(23, '.'));
    EXPECT_EQ(text[1], row(""));
    EXPECT_EQ(text[2], row(" Install"));
    EXPECT_EQ(colours[2], std::string(8, 'w') + std::string(24, '.'));
    EXPECT_EQ(text[3], row(">[games]"));
    EXPECT_EQ(text[4], row(""));
    EXPECT_EQ(text[5], row(" " + std::string(30, 'f')));
    // The brackets come out of the same 30 columns that a plain label gets: 1 + 28 + 1. With the
    // cursor column that makes 31, which leaves column 31 free for the page markers.
    EXPECT_EQ(text[6], row(" [" + std::string(28, 'd') + "]"));
    for (int r = 7; r < 24; r++) EXPECT_EQ(text[r], row("")) << "row " << r;
}

TEST(MenuWidget, DrawsPageMarkersWithoutScrolling) {
    struct Case {
        const char* name;
        int page;
        bool nextPage;
        char upMarker;
        char downMarker;
    };
    const std::vector<Case> cases = {
        {"only page", 0, false, ' ', ' '},
        {"first of several", 0, true, ' ', 'v'},
        {"middle page", 1, true, '^', 'v'},
        {"last page", 3, false, '^', ' '},
    };
    // Set up once for all cases, so each drawing also has to remove the markers left by the one
    // before.
    setUpScreens();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuPtr m = menuWithItems(MENU_ITEMS_PER_PAGE);
        setMenuHeader(m.get(), "/a/long/directory/name/that/is/cut");
        m->page = c.page;
        m->nextPage = c.nextPage;
        m->cursor = 19;
        printMenu(m.get());
        const std::vector<std::string> text = screenText(BOTTOM);
        // The header has 34 characters and loses its first 4. Finding it on row 0 also shows that
        // printing in the last column did not scroll the screen.
        EXPECT_EQ(text[0].substr(0, 30), "ong/directory/name/that/is/cut");
        // The markers share the rows of the first and last item, 2 and 21, in the last column.
        EXPECT_EQ(text[2][31], c.upMarker);
        EXPECT_EQ(text[21][31], c.downMarker);
        EXPECT_EQ(text[2].substr(0, 8), " item 0 ");
        EXPECT_EQ(text[21].substr(0, 8), ">item 19");
        EXPECT_EQ(text[22], std::string(32, ' '));
        EXPECT_EQ(text[23], std::string(32, ' '));
    }
}

TEST(MenuWidget, EmptyPageOffersBackOnly) {
    setUpScreens();
    MenuPtr m(newMenu());
    setMenuHeader(m.get(), "/empty");
    m->page = 1;
    m->nextPage = true;
    EXPECT_TRUE(moveWith(m.get(), "DOWN"));  // the cursor may run to -1 here
    // Puts the paging fields back to those of a plain later page before drawing, while the cursor
    // stays at -1.
    m->changePage = 0;
    m->page = 1;
    printMenu(m.get());
    EXPECT_EQ(screenRow(BOTTOM, 0).substr(0, 6), "/empty");
    EXPECT_EQ(screenRow(BOTTOM, 2), "Back - [B]" + std::string(22, ' '));
    const std::vector<std::string> text = screenText(BOTTOM);
    for (int r = 0; r < 24; r++) {
        // Page 1 with nextPage set would call for both markers on a page with items. Here neither
        // they nor the cursor may appear on any row.
        EXPECT_EQ(text[r].find_first_of(">^v"), std::string::npos) << "row " << r;
    }
}
