/*
 * Exercises a one-field settings file at three levels: parsing and serializing plain strings, the
 * storage commands run over a temporary data folder, and a writer process killed in the middle of
 * saves. The fixture tests share one setup and mostly compare the file's exact bytes after a
 * command, so both the answer and what reached the disk are checked. Registering the commands on a
 * context also clears stale temporary copies, which the last two tests use to play a program
 * start.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "app/app_context.h"
#include "secure_settings/secure_storage.h"
#include "support/fake_window_host.h"
#include "support/kill_loop.h"
#include "support/temp_dir.h"

using namespace quorvel;
using namespace quorvel::secure_settings;

namespace {

// Has escaped quotes and non-ASCII text. Stored as a string inside another JSON object it needs a
// second level of escaping, so an exact round trip shows that nothing in it is altered.
const std::string kModel =
    R"({"provider":"openai","name":"GPT \"fast\"","id":"m1","model":"gpt-x","description":"Snel – ünïcode ✓","modality":"text","isAvailable":true})";

using quorvel::testing::TempDir;

// Members are built in declaration order: ctx takes runtime, host and a path from dir, and file is
// derived from ctx. Moving one of them up would read a member that does not exist yet.
struct StorageFixture : ::testing::Test {
    TempDir dir;
    TaskRuntime runtime;
    quorvel::testing::FakeWindowHost host;
    AppContext ctx{runtime, host, AppPaths::under(dir.path())};
    std::filesystem::path file = ctx.paths.data_dir / "secure_storage.json";

    void SetUp() override { register_commands(ctx); }

    Answer call(const std::string& name, Json args = Json::object()) { return ctx.commands.call(name, std::move(args)); }
    // A failed call is reported with the command's error text but does not stop the test, which
    // goes on with whatever value the answer holds.
    Json ok(const std::string& name, Json args = Json::object()) {
        Answer a = call(name, args);
        EXPECT_TRUE(a.ok) << name << ": " << a.error;
        return a.value;
    }
    // The mirror of ok: an unexpected success is reported with the value it gave, and the error
    // text is returned for comparison.
    std::string err(const std::string& name, Json args = Json::object()) {
        Answer a = call(name, args);
        EXPECT_FALSE(a.ok) << name << " answered " << a.value.dump();
        return a.error;
    }
    static Json item(const std::string& key, const std::string& value) { return {{"key", key}, {"value", value}}; }
    // Puts raw bytes in place without the storage code, so a test can set up corrupt files. Binary
    // mode and std::string keep embedded NUL bytes, and the temporary stream is closed at the end
    // of the statement, before a command reads the file.
    void write(const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    // Gives an empty string when the file cannot be opened, so an empty result does not tell a
    // missing file from an empty one.
    std::string content() const {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Sorted because directory_iterator promises no order. A leading dot sorts before letters, so
    // hidden copies come first in the expected lists. Throws when the data folder does not exist.
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(ctx.paths.data_dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Built through Json so that dump() does the escaping. The object is the expected answer of get,
// and its dump is the expected file text.
Json stored(const std::string& text) {
    Json j = Json::object();
    j["selected_quorvel_model"] = text;
    return j;
}

// With position 0, rfind can match at the start only and does not search the rest of the string.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

TEST(StorageFormat, ReadingRules) {
    struct Case {
        // A std::string rather than a char pointer, because some rows hold NUL bytes that would
        // end a C string early.
        std::string text;
        bool ok;
        std::optional<std::string> value;  // when ok
        std::string error_part;            // when not ok
    };
    // The field name counts only at the top level and in its exact case: a nested
    // selected_quorvel_model of 5 is skipped, and so is Selected_quorvel_model. Duplicates are
    // refused for the known field, even when both are null, while a repeated unknown key passes.
    // The row of 200 brackets must fail for its depth, over the limit of 128, and not for being an
    // array.
    const std::vector<Case> cases = {
        {R"({"selected_quorvel_model":"x"})", true, "x", ""},
        {" \n\t{\"selected_quorvel_model\" : null}\r\n ", true, std::nullopt, ""},
        {"{}", true, std::nullopt, ""},
        {R"({"other":1,"selected_quorvel_model":"x","nested":{"selected_quorvel_model":5,"a":[1,{"b":2}]}})", true, "x",
         ""},
        {R"({"other":1,"other":2})", true, std::nullopt, ""},
        {R"({"Selected_quorvel_model":5})", true, std::nullopt, ""},
        {R"({"selected_quorvel_model":"a","selected_quorvel_model":"b"})", false, {}, "duplicate field `selected_quorvel_model`"},
        {R"({"selected_quorvel_model":null,"selected_quorvel_model":null})", false, {}, "duplicate field"},
        {R"({"selected_quorvel_model":"a"} x)", false, {}, "parse error"},
        {R"({"selected_quorvel_model":"a"}{})", false, {}, "parse error"},
        // Text after a NUL byte is text after the value like any other.
        {std::string(R"({"selected_quorvel_model":"a"})") + '\0' + "{garbage", false, {}, "unexpected NUL byte"},
        {std::string(R"({"selected_quorvel_model":"a"})") + '\0', false, {}, "unexpected NUL byte"},
        {std::string(R"({"selected_quorvel_model":"a)") + '\0' + "\"}", false, {}, "parse error"},
        {std::string(200, '[') + std::string(200, ']'), false, {}, "nesting deeper than 128 levels"},
        {R"({"selected_quorvel_model":5})", false, {}, "invalid type: integer `5`, expected a string"},
        {R"({"selected_quorvel_model":{"id":"m"}})", false, {}, "invalid type: map, expected a string"},
        {R"({"selected_quorvel_model":true})", false, {}, "invalid type: boolean"},
        {R"(["selected_quorvel_model"])", false, {}, "expected a JSON object"},
        {"null", false, {}, "expected a JSON object"},
        {"not json", false, {}, "parse error"},
        {"", false, {}, "parse error"},
        {R"({"selected_quorvel_model":"a")", false, {}, "parse error"},
    };
    for (const auto& c : cases) {
        // Only StorageParseError counts as a refusal. Another exception type would escape the loop
        // and fail the test.
        try {
            SecureStorage s = parse_storage(c.text);
            EXPECT_TRUE(c.ok) << c.text << " parsed but should not";
            EXPECT_EQ(s.selected_quorvel_model, c.value) << c.text;
        } catch (const StorageParseError& e) {
            EXPECT_FALSE(c.ok) << c.text << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << c.text << ": " << e.what();
            // Messages of the JSON library begin with this prefix. The parser must put its own
            // wording in their place.
            EXPECT_FALSE(starts_with(e.what(), "[json.exception")) << e.what();
        }
    }
}

TEST(StorageFormat, WritingIsOneCompactObject) {
    // An unset value is written as null, not left out, so the field is present even in an empty
    // record.
    EXPECT_EQ(serialize_storage({}), R"({"selected_quorvel_model":null})");
    EXPECT_EQ(serialize_storage({"a\"b\\c\nd\x01"}), R"({"selected_quorvel_model":"a\"b\\c\nd\u0001"})");
    EXPECT_EQ(serialize_storage({kModel}), stored(kModel).dump());
    // Written text reads back to the same record.
    EXPECT_EQ(parse_storage(serialize_storage({kModel})).selected_quorvel_model, kModel);
}

TEST_F(StorageFixture, GetBeforeAnythingWasSaved) {
    EXPECT_EQ(ok("secure_storage_get"), Json::parse(R"({"selected_quorvel_model":null})"));
    EXPECT_TRUE(std::filesystem::is_directory(ctx.paths.data_dir));
    // Get creates the data folder on its way but writes no file.
    EXPECT_TRUE(folder_entries().empty());
    EXPECT_EQ(read_selected_model_text(ctx.paths), std::nullopt);
}

TEST_F(StorageFixture, SaveThenGetReturnsTheExactText) {
    EXPECT_EQ(ok("secure_storage_save", {{"items", {item("selected_quorvel_model", kModel)}}}), nullptr);
    EXPECT_EQ(ok("secure_storage_get"), stored(kModel));
    EXPECT_EQ(content(), stored(kModel).dump());
    EXPECT_EQ(content().find('\n'), std::string::npos);
    EXPECT_EQ(read_selected_model_text(ctx.paths), kModel);
    // Only the file itself is left in the folder: no temporary files.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"secure_storage.json"});

    // Later items win; a value need not be a model's JSON.
    ok("secure_storage_save",
       {{"items", {item("selected_quorvel_model", "first"), item("selected_quorvel_model", "not a model {")}}});
    EXPECT_EQ(ok("secure_storage_get")["selected_quorvel_model"], "not a model {");
}

TEST_F(StorageFixture, EmptySaveRewritesKnownFieldsOnly) {
    ok("secure_storage_save", {{"items", Json::array()}});
    // With no file and no items, save still writes a full record.
    EXPECT_EQ(content(), R"({"selected_quorvel_model":null})");

    // Save reads the old record, applies the items and writes back the one known field. With no
    // items, "kept" survives, while extra and more are dropped.
    write(R"({"extra":[1,2],"selected_quorvel_model":"kept","more":{"x":1}})");
    EXPECT_EQ(ok("secure_storage_get"), stored("kept"));
    ok("secure_storage_save", {{"items", Json::array()}});
    EXPECT_EQ(content(), R"({"selected_quorvel_model":"kept"})");
}

TEST_F(StorageFixture, InvalidKeyLeavesTheFileUntouched) {
    // The extra field makes a rewrite visible: even a save that kept "old" would drop extra and
    // change the bytes.
    write(R"({"selected_quorvel_model":"old","extra":true})");
    const std::string before = content();
    struct Case {
        Json args;
        std::string error;
    };
    // The first row puts a valid item ahead of the bad key. Applying and writing items one by one
    // would leave "new" in the file, so the whole list has to be checked before the write.
    const std::vector<Case> cases = {
        {{{"items", {item("selected_quorvel_model", "new"), item("selected_model", "x")}}},
         "Invalid storage key: selected_model"},
        {{{"items", {item("SELECTED_QUORVEL_MODEL", "x")}}}, "Invalid storage key: SELECTED_QUORVEL_MODEL"},
        {{{"items", {item("", "x")}}}, "Invalid storage key: "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(err("secure_storage_save", c.args), c.error);
        EXPECT_EQ(content(), before);
    }
    // Remove follows the same rule: the valid first key must not be cleared when the second one is
    // refused.
    EXPECT_EQ(err("secure_storage_remove", {{"keys", {"selected_quorvel_model", "api_key"}}}),
              "Invalid storage key: api_key");
    EXPECT_EQ(content(), before);
}

TEST_F(StorageFixture, RemoveClearsTheFieldAndNeverCreatesTheFile) {
    EXPECT_EQ(ok("secure_storage_remove", {{"keys", {"selected_quorvel_model"}}}), nullptr);
    EXPECT_FALSE(std::filesystem::exists(file));
    // Even an invalid key is not looked at when there is no file.
    EXPECT_EQ(ok("secure_storage_remove", {{"keys", {"nope"}}}), nullptr);
    EXPECT_FALSE(std::filesystem::exists(file));

    ok("secure_storage_save", {{"items", {item("selected_quorvel_model", kModel)}}});
    // Replaces the saved text with one that has an unknown field. Remove rewrites the whole
    // record, so extra goes too, and the cleared field stays as null.
    write(R"({"selected_quorvel_model":"m","extra":1})");
    ok("secure_storage_remove", {{"keys", {"selected_quorvel_model"}}});
    EXPECT_EQ(content(), R"({"selected_quorvel_model":null})");
    ok("secure_storage_remove", {{"keys", Json::array()}});
    EXPECT_EQ(content(), R"({"selected_quorvel_model":null})");
}

TEST_F(StorageFixture, CorruptFile) {
    // An empty file is among the corrupt ones, unlike a missing file, which reads as an unset
    // value.
    const std::vector<std::string> corrupt = {
        "not json",
        R"({"selected_quorvel_model":"a","selected_quorvel_model":"b"})",
        R"({"selected_quorvel_model":"a"} trailing)",
        std::string(R"({"selected_quorvel_model":"a"})") + '\0' + "{garbage",
        R"({"selected_quorvel_model":42})",
        "",
    };
    for (const auto& text : corrupt) {
        write(text);
        std::string e = err("secure_storage_get");
        EXPECT_TRUE(starts_with(e, "Failed to parse storage file: ")) << e;
        // Remove needs the old record before it can change it, so it fails just as get does. Save
        // is the one command that gets past a corrupt file.
        e = err("secure_storage_remove", {{"keys", {"selected_quorvel_model"}}});
        EXPECT_TRUE(starts_with(e, "Failed to parse storage file: ")) << e;
        EXPECT_EQ(content(), text);  // remove wrote nothing
        // A try block instead of EXPECT_THROW, because the message is checked as well as the type.
        try {
            read_selected_model_text(ctx.paths);
            ADD_FAILURE() << "read should fail for " << text;
        } catch (const CommandError& ce) {
            EXPECT_TRUE(starts_with(ce.what(), "Failed to parse storage file: ")) << ce.what();
        }
        // Save replaces it with a fresh record.
        ok("secure_storage_save", {{"items", {item("selected_quorvel_model", "fresh")}}});
        EXPECT_EQ(content(), R"({"selected_quorvel_model":"fresh"})");
    }
}

TEST_F(StorageFixture, UnreadableFileFailsEveryCommand) {
    std::filesystem::create_directories(file);  // exists, but cannot be read as a file
    const std::string expected = "Failed to read storage file: Is a directory";
    EXPECT_EQ(err("secure_storage_get"), expected);
    // Save starts afresh when the text does not parse, but not when the file cannot be read at
    // all. Here it fails like the others and leaves the folder in place.
    EXPECT_EQ(err("secure_storage_save", {{"items", {item("selected_quorvel_model", "x")}}}), expected);
    EXPECT_EQ(err("secure_storage_remove", {{"keys", {"selected_quorvel_model"}}}), expected);
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST_F(StorageFixture, ArgumentAndPathErrors) {
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"secure_storage_save", Json::object(),
         "invalid args `items` for command `secure_storage_save`: command secure_storage_save missing required key items"},
        {"secure_storage_save", {{"items", {{{"key", "selected_quorvel_model"}}}}},
         "invalid args `items` for command `secure_storage_save`: missing field `value`"},
        {"secure_storage_save", {{"items", {{{"key", "selected_quorvel_model"}, {"value", 5}}}}},
         "invalid args `items` for command `secure_storage_save`: invalid type: integer `5`, expected a string"},
        {"secure_storage_remove", {{"keys", "selected_quorvel_model"}},
         "invalid args `keys` for command `secure_storage_remove`: invalid type: string \"selected_quorvel_model\", "
         "expected a sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.command, c.args), c.error);
    // None of the refused calls may have written a record first.
    EXPECT_FALSE(std::filesystem::exists(file));

    // Extra keys of an item are ignored.
    ok("secure_storage_save", {{"items", {{{"key", "selected_quorvel_model"}, {"value", "v"}, {"extra", 1}}}}});
    EXPECT_EQ(content(), R"({"selected_quorvel_model":"v"})");

    // The data folder cannot be created: a plain file is in the way.
    TempDir other;
    std::ofstream(other.path() / "data") << "x";
    TaskRuntime rt;
    quorvel::testing::FakeWindowHost h;
    AppContext blocked(rt, h, AppPaths::under(other.path()));
    register_commands(blocked);
    Answer a = blocked.commands.call("secure_storage_get", Json::object());
    ASSERT_FALSE(a.ok);
    EXPECT_TRUE(starts_with(a.error, "Failed to create app data directory: ")) << a.error;

    // A default AppPaths names no data folder. That gives a different message from a folder that
    // is known but cannot be created.
    AppContext unknown(rt, h, AppPaths{});
    register_commands(unknown);
    a = unknown.commands.call("secure_storage_get", Json::object());
    ASSERT_FALSE(a.ok);
    EXPECT_TRUE(starts_with(a.error, "Failed to get app data directory: ")) << a.error;
}

TEST_F(StorageFixture, FailedReplaceLeavesNoTemporaryFile) {
    write(R"({"selected_quorvel_model":"old"})");
    // Replacing the file fails when the target is a non-empty folder.
    std::filesystem::path blocked = ctx.paths.data_dir / "blocked";
    std::filesystem::create_directories(blocked / "inside");
    EXPECT_THROW(write_file_atomically(blocked, "new"), std::system_error);
    EXPECT_EQ(content(), R"({"selected_quorvel_model":"old"})");
    // A copy left over from the failed write would show up here as a third entry.
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"blocked", "secure_storage.json"}));
}

TEST_F(StorageFixture, CommandsRunAsync) {
    for (const char* name : {"secure_storage_get", "secure_storage_save", "secure_storage_remove"})
        EXPECT_EQ(ctx.commands.mode(name), CommandMode::Async) << name;
}

TEST_F(StorageFixture, StaleTemporaryCopiesGoAtTheNextSaveAndAtStart) {
    write(R"({"selected_quorvel_model":"old"})");
    // Creates a file directly in the data folder. The cleanup goes by name and lock, so the
    // content is mere filler.
    auto make = [&](const std::string& name, std::size_t bytes = 16) {
        std::ofstream(ctx.paths.data_dir / name, std::ios::binary) << std::string(bytes, 'x');
    };
    // The copies to be cleaned up are named with a leading dot, the storage file's name and six
    // letters or digits, as in aB3dE9. The suffix bak is too short, and other.json.Ab12Cd belongs
    // to another file, so both must stay.
    make(".secure_storage.json.aB3dE9", 1 << 20);  // left by runs killed before the rename
    make(".secure_storage.json.Zz0000");
    make(".secure_storage.json.bak");  // not a temporary copy's name
    make("other.json.Ab12Cd");
    make(".secure_storage.json.Held01");
    // A writer still at work on its copy holds the copy's lock.
    int held = ::open((ctx.paths.data_dir / ".secure_storage.json.Held01").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ok("secure_storage_save", {{"items", Json::array({item("selected_quorvel_model", "new")})}});
    EXPECT_EQ(content(), R"({"selected_quorvel_model":"new"})");
    // Two unlocked copies are gone. Held01 has a matching name as well and stays because of its
    // lock alone.
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{".secure_storage.json.Held01", ".secure_storage.json.bak",
                                                          "other.json.Ab12Cd", "secure_storage.json"}));

    // Once that writer is gone, its copy is stale too; the next start removes it.
    ::close(held);
    // Closing the descriptor dropped the lock, so the start has two copies to clear: Held01 and
    // this one.
    make(".secure_storage.json.q1W2e3");
    TaskRuntime rt;
    quorvel::testing::FakeWindowHost h;
    // A second context over the same paths plays the next start. No save comes before the listing,
    // so the cleanup must come from the start itself.
    AppContext next(rt, h, ctx.paths);
    register_commands(next);
    EXPECT_EQ(folder_entries(),
              (std::vector<std::string>{".secure_storage.json.bak", "other.json.Ab12Cd", "secure_storage.json"}));
    EXPECT_EQ(next.commands.call("secure_storage_get", Json::object()).value, stored("new"));
}

// Saves killed with SIGKILL at random points: the file always holds the last
// acknowledged value or the one being written, and what the kills left behind
// is gone after the next start.
TEST(StorageKills, KilledSavesLoseNothingAndLeaveNoCopiesBehind) {
    quorvel::testing::TempDir dir;
    const AppPaths paths = AppPaths::under(dir.path());
    const std::filesystem::path file = paths.data_dir / kStorageFileName;
    // Saved values are rising numbers, so the one found after a kill can be compared with the
    // acknowledged ones by arithmetic.
    std::uint64_t next_value = 1;
    // The fixed seed repeats the same series of kill arguments, each from 1 to 6, though the exact
    // moment of a kill still varies between runs.
    std::mt19937 rng(12);
    std::size_t copies_seen = 0;
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        const std::uint64_t first = next_value;
        auto result = quorvel::testing::kill_during_writes(
            [&](const quorvel::testing::AckPipe& pipe) {
                // Each round's child builds its own context, so registering the commands also
                // clears what the kill before it left behind.
                TaskRuntime rt;
                quorvel::testing::FakeWindowHost h;
                AppContext app(rt, h, paths);
                register_commands(app);
                // There is no end condition: the loop runs until the process is killed or a save
                // fails.
                for (std::uint64_t v = first;; ++v) {
                    Json items = Json::array({{{"key", "selected_quorvel_model"}, {"value", std::to_string(v)}}});
                    // _exit leaves at once, without running destructors or exit handlers in the
                    // child.
                    if (!app.commands.call("secure_storage_save", {{"items", items}}).ok) ::_exit(4);
                    // Sent only after the save has answered, so an acknowledged value must already
                    // be in the file.
                    pipe.ack(v);
                }
            },
            1 + rng() % 6);
        ASSERT_FALSE(result.child_failed) << "round " << round;
        // Without one acknowledged value, back() below would be undefined.
        ASSERT_FALSE(result.acked.empty());
        const std::uint64_t last = result.acked.back();
        SecureStorage now = read_secure_storage(file);
        ASSERT_TRUE(now.selected_quorvel_model.has_value()) << "round " << round;
        const std::uint64_t kept = std::stoull(*now.selected_quorvel_model);
        // If 7 was acknowledged and the kill came while 8 was being saved, the file may hold 7 or
        // 8, depending on whether the replace had happened. A 6 would mean that an acknowledged
        // save was lost.
        EXPECT_TRUE(kept == last || kept == last + 1) << "round " << round << ": kept " << kept << ", acked " << last;
        // Goes on from what the file holds, not from the last acknowledgement: if the
        // unacknowledged 8 was kept, the next round starts with 9.
        next_value = kept + 1;
        // Counted for the printed summary only, since timing decides whether a kill leaves a copy.
        for (const auto& e : std::filesystem::directory_iterator(paths.data_dir))
            if (e.path().filename() != kStorageFileName) ++copies_seen;
    }
    TaskRuntime rt;
    quorvel::testing::FakeWindowHost h;
    AppContext app(rt, h, paths);
    register_commands(app);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(paths.data_dir)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{kStorageFileName});
    std::printf("%d killed saves; temporary copies seen after the kills: %zu\n", kRounds, copies_seen);
}
