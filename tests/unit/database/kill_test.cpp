// The app killed with SIGKILL during start-up (migrations) and during writes
// from two windows: the file is never corrupt, no acknowledged write is lost,
// and the next start migrates and opens it.
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <mutex>
#include <random>
#include <set>

#include "database/sql_plugin.h"
#include "db_test_util.h"
#include "support/kill_loop.h"

using namespace quorvel;
using namespace quorvel::database;
using quorvel::testing::AckPipe;
using quorvel::testing::RawDb;
using quorvel::testing::TempDir;

namespace {

const std::string kDb = kAppDatabaseUrl;
constexpr std::uint64_t kStarting = 0;  // acknowledged just before the start-up load
constexpr std::uint64_t kMigrated = std::uint64_t{1} << 62;  // plus the version, once a migration is applied

// Acknowledges every applied migration, as the start-up log reports them.
class MigrationAcks : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit MigrationAcks(const AckPipe& pipe) : pipe_(pipe) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        constexpr std::string_view prefix = "database: applied migration ";
        std::string_view text(msg.payload.data(), msg.payload.size());
        if (text.substr(0, prefix.size()) == prefix) pipe_.ack(kMigrated + std::stoull(std::string(text.substr(prefix.size()))));
    }
    void flush_() override {}

private:
    const AckPipe& pipe_;
};

// The child: a start-up load with migrations, then the writes the windows
// make, each acknowledged once its call has returned. Even values are a
// conversation with two messages in one transaction (the overlay), odd ones a
// system prompt (the dashboard).
[[noreturn]] void write_forever(const std::filesystem::path& data_dir, std::uint64_t first, const AckPipe& pipe) {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("kill", std::make_shared<MigrationAcks>(pipe)));
    SqlPlugin plugin(data_dir);
    plugin.set_migrations(kDb, app_migrations());
    pipe.ack(kStarting);
    plugin.load(kDb);
    plugin.load(kDb, "main");
    plugin.load(kDb, "dashboard");
    for (std::uint64_t v = first;; ++v) {
        const std::string id = std::to_string(v);
        if (v % 2 == 0) {
            plugin.execute(kDb,
                           "BEGIN; INSERT INTO conversations VALUES (?1, 'kill test', 1, 1); "
                           "INSERT INTO messages VALUES (?1 || '-q', ?1, 'user', 'question', 2, NULL); "
                           "INSERT INTO messages VALUES (?1 || '-a', ?1, 'assistant', 'answer', 3, NULL); COMMIT",
                           Json::array({id}), "main");
        } else {
            plugin.execute(kDb, "INSERT INTO system_prompts (name, prompt) VALUES (?, 'p')", Json::array({id}),
                           "dashboard");
        }
        pipe.ack(v);
    }
}

struct Found {
    std::set<std::uint64_t> values;
    bool conversations_whole = true;  // every conversation has both messages
};

Found stored_values(RawDb& db) {
    Found found;
    for (const auto& row : db.rows("SELECT c.id AS id, COUNT(m.id) AS n FROM conversations c "
                                   "LEFT JOIN messages m ON m.conversation_id = c.id GROUP BY c.id")) {
        found.values.insert(std::stoull(row["id"].get<std::string>()));
        if (row["n"] != 2) found.conversations_whole = false;
    }
    for (const auto& row : db.rows("SELECT name FROM system_prompts"))
        found.values.insert(std::stoull(row["name"].get<std::string>()));
    return found;
}

}  // namespace

TEST(DatabaseKills, HardKillsDuringStartAndWritesLoseNoAcknowledgedWrite) {
    TempDir dir;
    const std::filesystem::path data_dir = dir.path() / "data";
    const std::filesystem::path file = data_dir / kAppDatabaseFile;
    constexpr int kStartRounds = 6;  // each killed in the migration after the first it applied
    constexpr int kRounds = 36;
    std::mt19937 rng(4);
    std::set<std::uint64_t> acked;
    std::set<std::uint64_t> in_flight;  // the value each round was writing when it died
    std::uint64_t next = 1;
    int killed_during_start = 0;
    std::int64_t migrated = 0;  // the highest version reported applied

    for (int round = 0; round < kRounds; ++round) {
        const std::size_t kill_after = round < kStartRounds ? 2 : 2 + rng() % 24;
        const std::uint64_t first = next;
        auto result = quorvel::testing::kill_during_writes(
            [&](const AckPipe& pipe) { write_forever(data_dir, first, pipe); }, kill_after);
        ASSERT_FALSE(result.child_failed) << "round " << round << ": the writer failed before it was killed";
        ASSERT_FALSE(result.acked.empty());
        std::uint64_t last = first - 1;
        for (auto v : result.acked)
            if (v >= kMigrated) migrated = std::max<std::int64_t>(migrated, static_cast<std::int64_t>(v - kMigrated));
            else if (v != kStarting) {
                acked.insert(v);
                last = v;
            }
        if (last < first) ++killed_during_start;
        in_flight.insert(last + 1);
        next = last + 2;  // the value in flight may have been committed without its acknowledgement

        RawDb db(file);
        EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok") << "round " << round;
        EXPECT_TRUE(db.rows("PRAGMA foreign_key_check").empty()) << "round " << round;
        const auto version = schema_version(db.get());
        EXPECT_TRUE(version >= 0 && version <= kLatestSchemaVersion) << version;
        EXPECT_GE(version, migrated) << "round " << round << ": an applied migration is lost";
        if (version == kLatestSchemaVersion) {
            Found found = stored_values(db);
            EXPECT_TRUE(found.conversations_whole) << "round " << round;
            for (auto v : acked) EXPECT_TRUE(found.values.count(v)) << "round " << round << ": acknowledged " << v << " is lost";
            for (auto v : found.values)
                EXPECT_TRUE(acked.count(v) || in_flight.count(v)) << "round " << round << ": " << v << " was never written";
        } else {
            EXPECT_TRUE(acked.empty()) << "round " << round << ": schema at " << version << " after writes";
        }
    }

    // The next start opens and migrates the file and a write goes through.
    SqlPlugin plugin(data_dir);
    plugin.set_migrations(kDb, app_migrations());
    ASSERT_NO_THROW(plugin.load(kDb));
    RawDb db(file);
    EXPECT_EQ(schema_version(db.get()), kLatestSchemaVersion);
    const Found found = stored_values(db);
    EXPECT_EQ(plugin.execute(kDb, "INSERT INTO system_prompts (name, prompt) VALUES ('after', 'p')", Json::array()).rows_affected,
              1u);
    std::size_t unacknowledged = 0;
    for (auto v : found.values) unacknowledged += acked.count(v) == 0;
    std::printf("%d hard kills (%d during start-up); %zu acknowledged writes, all present; %zu committed in flight\n",
                kRounds, killed_during_start, acked.size(), unacknowledged);
    EXPECT_GE(acked.size(), static_cast<std::size_t>(kRounds - kStartRounds));
}
