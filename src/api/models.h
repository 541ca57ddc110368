#pragma once
// The model catalogue of the AI service and the model the user selected.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.h"

namespace quorvel {
struct AppPaths;
}

namespace quorvel::api {

struct Model {
    std::string provider;
    std::string name;
    std::string id;
    std::string model;
    std::string description;
    std::string modality;
    bool is_available = false;
    bool operator==(const Model&) const = default;
};

// A `Model` from a JSON text (object by key or array of the seven values).
// Throws ResponseDecodeError.
Model read_model(std::string_view text);
// The "models" of a catalogue answer. Throws ResponseDecodeError.
std::vector<Model> read_models_response(std::string_view text);

// The seven keys in their order ("isAvailable" last).
Json to_json(const Model& model);

// The model stored under "selected_quorvel_model" in the secure settings
// file, read now; none when no (readable) model is stored. Throws
// CommandError with the settings file's error texts.
std::optional<Model> load_selected_model(const AppPaths& paths);

// POST "/api/models": the catalogue. Throws CommandError.
std::vector<Model> fetch_models();

}  // namespace quorvel::api
