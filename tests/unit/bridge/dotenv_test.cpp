/*
 * Checks how .env text turns into ordered pairs, and that loading uses the closest file at or
 * above a folder without replacing variables that are already set.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/dotenv.h"

using namespace quorvel;

TEST(Dotenv, ParsesTheUsualForms) {
    auto kv = parse_dotenv(
        "# comment\n"
        "A=1\n"
        "export B = two \n"
        "C=\"quoted # not a comment\\n\"\n"
        "D='single $X'\n"
        "E=value # trailing comment\n"
        "not a line\n"
        "=nokey\n"
        "F=\r\n");
    // Double quotes protect "#" and turn \n into a line break, while single quotes keep $X as
    // written. Unquoted values are trimmed and end at a comment. Lines without a key or an equals
    // sign are skipped.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"A", "1"}, {"B", "two"}, {"C", "quoted # not a comment\n"}, {"D", "single $X"}, {"E", "value"}, {"F", ""}};
    EXPECT_EQ(kv, expected);
}

TEST(Dotenv, NearestFileWinsAndSetVariablesKeepTheirValue) {
    auto root = std::filesystem::temp_directory_path() / ("dotenv-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "a" / "b");
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read.
    std::ofstream(root / ".env") << "QV_TEST_FAR=far\nQV_TEST_NEAR=far\n";
    std::ofstream(root / "a" / ".env") << "QV_TEST_NEAR=near\nQV_TEST_SET=from-file\n";
    ::setenv("QV_TEST_SET", "from-env", 1);
    ::unsetenv("QV_TEST_NEAR");
    ::unsetenv("QV_TEST_FAR");

    // The start folder has no file of its own, so the search moves up one level and stops there.
    EXPECT_EQ(find_dotenv(root / "a" / "b"), root / "a" / ".env");
    load_dotenv(root / "a" / "b");
    EXPECT_STREQ(std::getenv("QV_TEST_NEAR"), "near");
    EXPECT_STREQ(std::getenv("QV_TEST_SET"), "from-env");
    EXPECT_EQ(std::getenv("QV_TEST_FAR"), nullptr);  // only the nearest file is read

    // No file anywhere: nothing happens.
    std::filesystem::remove(root / ".env");
    std::filesystem::remove(root / "a" / ".env");
    load_dotenv(root / "a" / "b");
    std::filesystem::remove_all(root);
}
