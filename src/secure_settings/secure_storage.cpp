/*
 * Keeps one optional string in a small JSON file and offers it to the application as get, save and
 * remove commands. A read resolves the path, loads the whole text and parses it; a change does the
 * same under a process-wide mutex, edits the record in memory and writes it back. Writing goes
 * through a locked temporary file that is flushed and then renamed, so a reader meets either the
 * old record or the new one. Lower layers throw std::system_error or StorageParseError, which the
 * outer functions turn into CommandError texts.
 */
#include "secure_settings/secure_storage.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "app/app_context.h"
#include "bridge/args.h"
#include "bridge/command_error.h"
#include "bridge/json_text.h"

namespace quorvel::secure_settings {

namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

bool file_exists(const std::filesystem::path& file) {
    // Whatever keeps the metadata from being read counts as "missing".
    std::error_code ec;
    // The error_code overload reports a failure through `ec` instead of throwing, so a file whose
    // metadata is unreachable gives an empty record in read_secure_storage.
    auto st = std::filesystem::status(file, ec);
    return !ec && std::filesystem::exists(st);
}

std::string read_whole_file(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw CommandError("Failed to read storage file: " + errno_text(errno));
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may overwrite errno.
            int err = errno;
            ::close(fd);
            throw CommandError("Failed to read storage file: " + errno_text(err));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// write may accept fewer bytes than offered, so `done` tracks the offset: if 4096 of 10000 bytes
// go out first, the next call starts at 4096 with 5904 left. A call interrupted by a signal is
// simply repeated.
void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category());
        }
        done += static_cast<std::size_t>(n);
    }
}

// Serialising comes before any file work, so a record that cannot be turned into text leaves the
// stored file as it was.
void write_record(const std::filesystem::path& file, const SecureStorage& storage) {
    std::string text;
    try {
        text = serialize_storage(storage);
    } catch (const std::exception& e) {
        throw CommandError("Failed to serialize storage: " + json_error_text(e));
    }
    try {
        write_file_atomically(file, text);
    } catch (const std::system_error& e) {
        throw CommandError("Failed to write storage file: " + e.code().message());
    }
}

// Both changing commands call this for each entry before write_record, so one unknown key in a
// list abandons the whole change: earlier entries were altered in memory only.
void check_key(const std::string& key) {
    if (key != kSelectedModelKey) throw CommandError("Invalid storage key: " + key);
}

// Save and remove each read, change and rewrite the whole file; running them
// one at a time keeps one change from overwriting another made meanwhile.
std::mutex& change_mutex() {
    static std::mutex m;
    return m;
}

struct StorageItem {
    std::string key;
    std::string value;
};

}  // namespace
}  // namespace quorvel::secure_settings

namespace quorvel {
// The specialisation has to sit in the template's own namespace and be seen before
// `required<std::vector<StorageItem>>` is used below, hence the namespace closed and reopened
// around it.
template <>
struct ArgReader<secure_settings::StorageItem> {
    static secure_settings::StorageItem read(const Json& v) {
        return {record_field<std::string>(v, "key"), record_field<std::string>(v, "value")};
    }
};
}  // namespace quorvel

namespace quorvel::secure_settings {

Json to_json(const SecureStorage& storage) {
    Json j = Json::object();
    // An empty record becomes {"selected_quorvel_model":null}, which parse_storage reads back as
    // no value.
    j[kSelectedModelKey] = storage.selected_quorvel_model ? Json(*storage.selected_quorvel_model) : Json();
    return j;
}

std::string serialize_storage(const SecureStorage& storage) { return to_json(storage).dump(); }

SecureStorage parse_storage(const std::string& text) {
    // The parsed object holds a repeated key once, so repeats have to be counted while parsing.
    int occurrences = 0;
    Json parsed;
    try {
        parsed = parse_json_text(text, [&](int depth, Json::parse_event_t event, Json& value) {
            // Depth 1 is a key of the outermost object. In {"a":{"selected_quorvel_model":"x"}}
            // the inner key arrives at depth 2 and is not counted. Returning true keeps every
            // value in the result.
            if (event == Json::parse_event_t::key && depth == 1 && value == kSelectedModelKey) ++occurrences;
            return true;
        });
    } catch (const Json::exception& e) {
        throw StorageParseError(json_error_text(e));
    }
    if (!parsed.is_object())
        throw StorageParseError("invalid type: " + json_type_name(parsed) + ", expected a JSON object");
    if (occurrences > 1) throw StorageParseError(std::string("duplicate field `") + kSelectedModelKey + "`");
    SecureStorage storage;
    auto it = parsed.find(kSelectedModelKey);
    // A missing key and a null both mean no model, while an empty string counts as a stored value.
    if (it != parsed.end() && !it->is_null()) {
        if (!it->is_string())
            throw StorageParseError("invalid type: " + json_type_name(*it) + ", expected a string for `" +
                                    kSelectedModelKey + "`");
        storage.selected_quorvel_model = it->get<std::string>();
    }
    return storage;
}

std::filesystem::path secure_storage_path(const AppPaths& paths) {
    if (paths.data_dir.empty()) throw CommandError("Failed to get app data directory: no data folder is known");
    std::error_code ec;
    // An existing folder is no error here. Since every command resolves its path through this
    // function, even a plain read can create the folder.
    std::filesystem::create_directories(paths.data_dir, ec);
    if (ec) throw CommandError("Failed to create app data directory: " + ec.message());
    return paths.data_dir / kStorageFileName;
}

SecureStorage read_secure_storage(const std::filesystem::path& file) {
    if (!file_exists(file)) return {};
    std::string text = read_whole_file(file);
    try {
        return parse_storage(text);
    } catch (const StorageParseError& e) {
        throw CommandError(std::string("Failed to parse storage file: ") + e.what());
    }
}

std::optional<std::string> read_selected_model_text(const AppPaths& paths) {
    return read_secure_storage(secure_storage_path(paths)).selected_quorvel_model;
}

namespace {

// The temporary copies of `file` are ".<name>.XXXXXX" beside it (mkstemp's
// six-character suffix).
std::string temporary_prefix(const std::filesystem::path& file) { return "." + file.filename().string() + "."; }

// A fresh temporary copy, open and locked: the lock tells
// remove_stale_temporaries that a writer is still at work on it.
int create_locked_temporary(const std::filesystem::path& file, std::string& temp) {
    // Makes at most six tries, attempts 0 to 5, each with a new file; losing the last one as well
    // is reported as ENOENT.
    for (int attempt = 0;; ++attempt) {
        // Rebuilt on each try because mkstemp overwrites the X characters in place. Staying in the
        // target's folder keeps the later rename within one file system.
        temp = (file.parent_path() / (temporary_prefix(file) + "XXXXXX")).string();
        int fd = ::mkstemp(temp.data());
        if (fd < 0) throw std::system_error(errno, std::generic_category());
        int rc;
        // Waits if a clean-up holds the lock at this moment; only an interrupted wait is repeated.
        while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            throw std::system_error(err, std::generic_category());
        }
        // A clean-up may have removed the file between its creation and the
        // lock; then it is no longer the one at that name.
        struct stat by_fd{}, by_name{};
        if (::fstat(fd, &by_fd) == 0 && ::stat(temp.c_str(), &by_name) == 0 && by_fd.st_dev == by_name.st_dev &&
            by_fd.st_ino == by_name.st_ino)
            return fd;
        ::close(fd);
        if (attempt == 5) throw std::system_error(ENOENT, std::generic_category());
    }
}

}  // namespace

// The unlink happens while the lock is held, so a writer waiting for that lock gets it only once
// the name is gone, and create_locked_temporary then notices the mismatch and starts again.
std::size_t remove_stale_temporaries(const std::filesystem::path& file) {
    const std::string prefix = temporary_prefix(file);
    std::error_code ec;
    std::filesystem::directory_iterator it(file.parent_path(), ec);
    if (ec) return 0;
    std::size_t removed = 0;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        // For "secure_storage.json" the prefix has 21 characters, so only 27-character names
        // starting with it pass; the settings file itself, with 19, never does.
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO of a matching name from
        // stalling the open.
        int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st{};
        // Only a regular file that no live writer holds: a copy left behind
        // by a writer that was killed between writing and renaming it.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::unlink(entry.path().c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

void write_file_atomically(const std::filesystem::path& file, const std::string& text) {
    std::string temp;
    int fd = create_locked_temporary(file, temp);
    try {
        write_all(fd, text);
        // Flushed before the rename, otherwise a crash could leave the final name on incomplete
        // data.
        if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category());
        if (::close(fd) != 0) {
            // The descriptor must not be closed a second time in the handler, since its number may
            // already belong to another thread's file.
            fd = -1;
            throw std::system_error(errno, std::generic_category());
        }
        fd = -1;
        if (::rename(temp.c_str(), file.c_str()) != 0) throw std::system_error(errno, std::generic_category());
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void register_commands(AppContext& ctx) {
    // The handlers keep this reference, so `ctx` must outlive the registered commands.
    const AppPaths& paths = ctx.paths;
    // Start-up: copies left by a run that ended between writing and renaming.
    if (!paths.data_dir.empty()) remove_stale_temporaries(paths.data_dir / kStorageFileName);

    ctx.commands.add("secure_storage_get", CommandMode::Async, [&paths](const Invocation&) {
        return to_json(read_secure_storage(secure_storage_path(paths)));
    });

    ctx.commands.add("secure_storage_save", CommandMode::Async, [&paths](const Invocation& inv) -> Json {
        auto items = inv.args.required<std::vector<StorageItem>>("items");
        std::lock_guard lock(change_mutex());
        auto file = secure_storage_path(paths);
        remove_stale_temporaries(file);
        SecureStorage storage;
        if (file_exists(file)) {
            std::string text = read_whole_file(file);
            try {
                storage = parse_storage(text);
            } catch (const StorageParseError&) {
                storage = {};  // an unreadable record is replaced by the saved items
            }
        }
        // The last item wins: values "a" then "b" store "b". An empty list still rewrites the
        // file.
        for (const auto& item : items) {
            check_key(item.key);
            storage.selected_quorvel_model = item.value;
        }
        write_record(file, storage);
        return nullptr;
    });

    ctx.commands.add("secure_storage_remove", CommandMode::Async, [&paths](const Invocation& inv) -> Json {
        auto keys = inv.args.required<std::vector<std::string>>("keys");
        std::lock_guard lock(change_mutex());
        auto file = secure_storage_path(paths);
        // With no file there is nothing to clear, so the command succeeds before looking at the
        // keys.
        if (!file_exists(file)) return nullptr;
        remove_stale_temporaries(file);
        // Unlike save, an unparsable record is an error here and the file stays untouched.
        SecureStorage storage = read_secure_storage(file);
        for (const auto& key : keys) {
            check_key(key);
            storage.selected_quorvel_model.reset();
        }
        // Removal keeps the file and stores null for the key.
        write_record(file, storage);
        return nullptr;
    });
}

}  // namespace quorvel::secure_settings
