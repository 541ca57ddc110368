/*
 * Reads models from the service's catalogue and from the stored selection through the same record
 * reader, so both take a model as an object or as an array of seven values. One malformed model
 * fails the whole catalogue, whereas a malformed stored selection is treated as no selection.
 * to_json writes the same keys that the reader expects.
 */
#include "api/models.h"

#include "api/json_read.h"
#include "api/request_frame.h"
#include "secure_settings/secure_storage.h"

namespace quorvel::api {

namespace {

Model model_from(std::string_view value) {
    // The specs fix both the indices used below and the order of the array form. None is optional,
    // so after this call each slot holds a span.
    auto f = record_fields(value,
                           {{"provider"}, {"name"}, {"id"}, {"model"}, {"description"}, {"modality"}, {"isAvailable"}},
                           RecordForm::ObjectOrArray);
    return Model{text_value(*f[0]), text_value(*f[1]), text_value(*f[2]), text_value(*f[3]),
                 text_value(*f[4]), text_value(*f[5]), bool_value(*f[6])};
}

}  // namespace

Model read_model(std::string_view text) { return model_from(whole_value(text)); }

std::vector<Model> read_models_response(std::string_view text) {
    auto f = record_fields(whole_value(text), {{"models"}}, RecordForm::ObjectOrArray);
    std::vector<Model> models;
    for (std::string_view item : array_elements(*f[0])) models.push_back(model_from(item));
    return models;
}

Json to_json(const Model& m) {
    Json j = Json::object();
    j["provider"] = m.provider;
    j["name"] = m.name;
    j["id"] = m.id;
    j["model"] = m.model;
    j["description"] = m.description;
    j["modality"] = m.modality;
    j["isAvailable"] = m.is_available;
    return j;
}

std::optional<Model> load_selected_model(const AppPaths& paths) {
    std::optional<std::string> stored = secure_settings::read_selected_model_text(paths);
    if (!stored) return std::nullopt;
    // Just the decoding fault is turned into none; errors from reading the settings file pass
    // through, and callers such as the reports catch them separately.
    try {
        return read_model(*stored);
    } catch (const ResponseDecodeError&) {
        return std::nullopt;  // an unreadable choice counts as none
    }
}

std::vector<Model> fetch_models() {
    FramedRequest frame;
    HttpResponse response = frame.send("POST", frame.url("/api/models", Trim::No),
                                       {{"Content-Type", "application/json"},
                                        {"Authorization", frame.bearer()},
                                        {"app_version", frame.settings().app_version}},
                                       std::nullopt, "Failed to make models request: ");
    // The status is checked before the body is decoded, so that an error answer isn't taken for a
    // malformed catalogue.
    frame.expect_success(response);
    return frame.decode(response, "Failed to parse models response: ", read_models_response);
}

}  // namespace quorvel::api
