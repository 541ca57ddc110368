/*
 * Checks which window labels may call which commands. The first test covers the glob matcher
 * alone; the others query the application's one permission table, first with single command and
 * label pairs, then by counting the grants per window kind. A refusal is a text and a permission
 * is an empty string, so the tests check both the decision and the wording.
 */
#include <gtest/gtest.h>

#include "shell/permissions.h"

using namespace quorvel::shell;

TEST(LabelPattern, WholeLabelGlob) {
    struct Case {
        const char* pattern;
        const char* label;
        bool match;
    } cases[] = {
        {"main", "main", true},           {"main", "main2", false},
        {"dashboard", "dashboard2", false}, {"capture-overlay-*", "capture-overlay-0", true},
        {"capture-overlay-*", "capture-overlay-12", true}, {"capture-overlay-*", "capture-overlay-", true},
        {"capture-overlay-*", "capture-overlay", false},   {"capture-overlay-*", "x-capture-overlay-1", false},
        {"*", "", true},                  {"a*b*c", "aXXbYYc", true}, {"a*b*c", "aXXbYY", false},
    };
    // The pattern has to cover the whole label, and a star may stand for nothing. So
    // "capture-overlay-*" takes "capture-overlay-" but not "capture-overlay", which lacks the last
    // dash, and "a*b*c" refuses "aXXbYY" because nothing is left to match the final c.
    for (auto c : cases) EXPECT_EQ(label_matches(c.pattern, c.label), c.match) << c.pattern << " ~ " << c.label;
}

TEST(PermissionTable, Grants) {
    const auto& table = PermissionTable::app();
    // An exact count, so adding or removing a table entry means changing this number and probably
    // the two totals at the end of the test.
    EXPECT_EQ(table.size(), 118u);

    struct Case {
        const char* command;
        const char* label;
        bool permitted;
    } cases[] = {
        {"plugin:sql|select", "main", true},
        {"plugin:sql|select", "dashboard", true},
        {"plugin:sql|select", "capture-overlay-0", false},
        {"plugin:sql|execute", "capture-overlay-3", false},
        {"plugin:event|listen", "capture-overlay-1", true},
        {"plugin:event|listen", "main", true},
        {"plugin:window|outer_position", "capture-overlay-0", true},
        {"plugin:window|outer_position", "dashboard", true},
        {"plugin:window|start_dragging", "main", true},
        {"plugin:window|start_dragging", "dashboard", true},
        {"plugin:window|start_dragging", "capture-overlay-0", false},
        {"plugin:window|set_position", "main", false},
        {"plugin:window|set_position", "capture-overlay-0", false},
        {"plugin:process|restart", "main", false},
        {"plugin:updater|check", "capture-overlay-0", false},
        {"plugin:opener|open_url", "main", true},
        {"plugin:keychain|get_item", "dashboard", true},
        {"plugin:sql|select", "capture-overlay", false},
        {"plugin:sql|select", "dashboard2", false},
        {"plugin:event|listen", "dashboard2", false},
        {"plugin:sql|select", "", false},
        // The application's own commands are never checked.
        {"capture_selected_area", "capture-overlay-0", true},
        {"get_app_version", "anything", true},
    };
    for (auto c : cases) {
        // The last argument says that the page is of the application's own origin; the origin test
        // below passes false.
        auto refusal = table.check(c.command, c.label, true);
        EXPECT_EQ(refusal.empty(), c.permitted) << c.command << " from " << c.label;
        if (!c.permitted) EXPECT_EQ(refusal, std::string("Command ") + c.command + " not allowed by ACL");
    }

    // Counting the commands each window kind gets.
    std::size_t layer = 0, main = 0;
    for (const auto& key : table.keys()) {
        // Each bool adds 0 or 1. The main window ends with the full 118 and an overlay with 86, so
        // 32 commands are closed to overlays.
        layer += table.is_permitted(key, "capture-overlay-7", true);
        main += table.is_permitted(key, "main", true);
    }
    EXPECT_EQ(layer, 86u);
    EXPECT_EQ(main, 118u);
}

TEST(PermissionTable, PagesOfOtherOriginsGetNoPluginCommand) {
    const auto& table = PermissionTable::app();
    // The same command and label are permitted in the table above, so the refusal here comes from
    // the origin argument alone.
    EXPECT_EQ(table.check("plugin:event|listen", "main", false), "Command plugin:event|listen not allowed by ACL");
}
