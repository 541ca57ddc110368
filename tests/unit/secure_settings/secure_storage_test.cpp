#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "app/app_context.h"
#include "secure_settings/secure_storage.h"
#include "support/fake_window_host.h"
#include "support/temp_dir.h"

using namespace quorvel;
using namespace quorvel::secure_settings;

namespace {

const std::string kModel =
    R"({"provider":"openai","name":"GPT \"fast\"","id":"m1","model":"gpt-x","description":"Snel – ünïcode ✓","modality":"text","isAvailable":true})";

using quorvel::testing::TempDir;

struct StorageFixture : ::testing::Test {
    TempDir dir;
    TaskRuntime runtime;
    quorvel::testing::FakeWindowHost host;
    AppContext ctx{runtime, host, AppPaths::under(dir.path())};
    std::filesystem::path file = ctx.paths.data_dir / "secure_storage.json";

    void SetUp() override { register_commands(ctx); }

    Answer call(const std::string& name, Json args = Json::object()) { return ctx.commands.call(name, std::move(args)); }
    Json ok(const std::string& name, Json args = Json::object()) {
        Answer a = call(name, args);
        EXPECT_TRUE(a.ok) << name << ": " << a.error;
        return a.value;
    }
    std::string err(const std::string& name, Json args = Json::object()) {
        Answer a = call(name, args);
        EXPECT_FALSE(a.ok) << name << " answered " << a.value.dump();
        return a.error;
    }
    static Json item(const std::string& key, const std::string& value) { return {{"key", key}, {"value", value}}; }
    void write(const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    std::string content() const {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(ctx.paths.data_dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

Json stored(const std::string& text) {
    Json j = Json::object();
    j["selected_quorvel_model"] = text;
    return j;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

TEST(StorageFormat, ReadingRules) {
    struct Case {
        std::string text;
        bool ok;
        std::optional<std::string> value;  // when ok
        std::string error_part;            // when not ok
    };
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
        try {
            SecureStorage s = parse_storage(c.text);
            EXPECT_TRUE(c.ok) << c.text << " parsed but should not";
            EXPECT_EQ(s.selected_quorvel_model, c.value) << c.text;
        } catch (const StorageParseError& e) {
            EXPECT_FALSE(c.ok) << c.text << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << c.text << ": " << e.what();
            EXPECT_FALSE(starts_with(e.what(), "[json.exception")) << e.what();
        }
    }
}

TEST(StorageFormat, WritingIsOneCompactObject) {
    EXPECT_EQ(serialize_storage({}), R"({"selected_quorvel_model":null})");
    EXPECT_EQ(serialize_storage({"a\"b\\c\nd\x01"}), R"({"selected_quorvel_model":"a\"b\\c\nd\u0001"})");
    EXPECT_EQ(serialize_storage({kModel}), stored(kModel).dump());
    // Written text reads back to the same record.
    EXPECT_EQ(parse_storage(serialize_storage({kModel})).selected_quorvel_model, kModel);
}

TEST_F(StorageFixture, GetBeforeAnythingWasSaved) {
    EXPECT_EQ(ok("secure_storage_get"), Json::parse(R"({"selected_quorvel_model":null})"));
    EXPECT_TRUE(std::filesystem::is_directory(ctx.paths.data_dir));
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
    EXPECT_EQ(content(), R"({"selected_quorvel_model":null})");

    write(R"({"extra":[1,2],"selected_quorvel_model":"kept","more":{"x":1}})");
    EXPECT_EQ(ok("secure_storage_get"), stored("kept"));
    ok("secure_storage_save", {{"items", Json::array()}});
    EXPECT_EQ(content(), R"({"selected_quorvel_model":"kept"})");
}

TEST_F(StorageFixture, InvalidKeyLeavesTheFileUntouched) {
    write(R"({"selected_quorvel_model":"old","extra":true})");
    const std::string before = content();
    struct Case {
        Json args;
        std::string error;
    };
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
    write(R"({"selected_quorvel_model":"m","extra":1})");
    ok("secure_storage_remove", {{"keys", {"selected_quorvel_model"}}});
    EXPECT_EQ(content(), R"({"selected_quorvel_model":null})");
    ok("secure_storage_remove", {{"keys", Json::array()}});
    EXPECT_EQ(content(), R"({"selected_quorvel_model":null})");
}

TEST_F(StorageFixture, CorruptFile) {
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
        e = err("secure_storage_remove", {{"keys", {"selected_quorvel_model"}}});
        EXPECT_TRUE(starts_with(e, "Failed to parse storage file: ")) << e;
        EXPECT_EQ(content(), text);  // remove wrote nothing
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
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"blocked", "secure_storage.json"}));
}

TEST_F(StorageFixture, CommandsRunAsync) {
    for (const char* name : {"secure_storage_get", "secure_storage_save", "secure_storage_remove"})
        EXPECT_EQ(ctx.commands.mode(name), CommandMode::Async) << name;
}
