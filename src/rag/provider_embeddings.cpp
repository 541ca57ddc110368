/*
 * Turns texts into vectors by one POST to an OpenAI-style embeddings endpoint. The argument reader
 * builds the request from JSON, create_openai_embeddings checks the key and address before
 * anything is sent, and read_embeddings_response takes the vectors out of the answer. Shape errors
 * in the arguments leave as ArgMismatch, while transport, status and parse failures of the call
 * become CommandError with differing prefixes. Nothing is kept between calls; the base address is
 * looked up each time.
 */
#include "rag/provider_embeddings.h"

#include <simdjson.h>

#include <cstdlib>
#include <stdexcept>

#include "bridge/args.h"
#include "bridge/command_error.h"
#include "managed_api/backend.h"
#include "managed_api/http_client.h"
#include "managed_api/text_util.h"
#include "rag/http_status.h"

namespace quorvel::rag {

namespace {

using managed_api::HttpClient;
using managed_api::HttpError;
using managed_api::HttpRequest;

// One text for each way an answer can have the wrong shape, from broken JSON to a non-number in a
// vector.
constexpr const char* kDecodeError = "error decoding response body";

// Reads one field from either form of the request. In the array form the position in kOrder
// selects the element: for ["k", "m", ["a"]] the name "texts" is at index 2 and yields ["a"]. The
// length is tested before any element is read, so value[i] stays within the array.
template <class T>
T request_field(const Json& value, const char* name) {
    if (value.is_array()) {
        static constexpr const char* kOrder[] = {"api_key", "model", "texts"};
        if (value.size() != 3)
            throw ArgMismatch("invalid length " + std::to_string(value.size()) +
                              ", expected struct CreateEmbeddingsRequest with 3 elements");
        for (std::size_t i = 0; i < 3; ++i)
            if (std::string_view(kOrder[i]) == name) return ArgReader<T>::read(value[i]);
    }
    return record_field<T>(value, name);
}

}  // namespace

std::string provider_base_url() {
    const char* v = std::getenv(kProviderBaseUrlVar);
    if (v == nullptr || *v == '\0' || !managed_api::is_valid_utf8(v)) return kDefaultProviderBaseUrl;
    return v;
}

// The braces evaluate the fields from left to right, so when several are bad the error is about
// the first of api_key, model and texts.
CreateEmbeddingsRequest read_create_embeddings_request(const Json& value) {
    if (!value.is_object() && !value.is_array())
        throw ArgMismatch("invalid type: " + json_type_name(value) + ", expected struct CreateEmbeddingsRequest");
    return CreateEmbeddingsRequest{request_field<std::string>(value, "api_key"),
                                   request_field<std::string>(value, "model"),
                                   request_field<std::vector<std::string>>(value, "texts")};
}

// For {"data":[{"embedding":[1,2.5]}]} the result is {{1.0, 2.5}}. Unknown members are passed over
// at both levels. An empty "data" array gives an empty result, while an absent one is an error.
std::vector<std::vector<double>> read_embeddings_response(std::string_view body) {
    // The DOM keeps every member, so a key given twice can be refused.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    // simdjson reads a little beyond the end of its input, so the body is copied into a buffer
    // with the room for that.
    simdjson::padded_string padded(body);
    simdjson::dom::object object;
    // A non-zero error code counts as true, and the second test runs only if the parse succeeded,
    // so root is not used unset.
    if (parser.parse(padded).get(root) || root.get_object().get(object)) throw std::runtime_error(kDecodeError);
    std::vector<std::vector<double>> out;
    bool has_data = false;
    for (auto [key, value] : object) {
        if (key != "data") continue;
        simdjson::dom::array items;
        // The flag is already set when a second "data" turns up, which refuses the answer instead
        // of mixing two lists.
        if (has_data || value.get_array().get(items)) throw std::runtime_error(kDecodeError);
        has_data = true;
        out.reserve(items.size());
        for (auto item : items) {
            simdjson::dom::object fields;
            if (item.get_object().get(fields)) throw std::runtime_error(kDecodeError);
            bool has_embedding = false;
            std::vector<double> vector;
            for (auto [name, numbers] : fields) {
                if (name != "embedding") continue;
                simdjson::dom::array list;
                if (has_embedding || numbers.get_array().get(list)) throw std::runtime_error(kDecodeError);
                has_embedding = true;
                vector.reserve(list.size());
                for (auto x : list) {
                    double d;
                    // Whole numbers are accepted and converted to double; null, strings and nested
                    // arrays are refused.
                    if (x.get_double().get(d)) throw std::runtime_error(kDecodeError);
                    vector.push_back(d);
                }
            }
            // Skipping such an item would shift the later vectors against their texts, so the
            // entire answer is refused. An empty "embedding" array does pass, as an empty vector.
            if (!has_embedding) throw std::runtime_error(kDecodeError);
            out.push_back(std::move(vector));
        }
    }
    if (!has_data) throw std::runtime_error(kDecodeError);
    return out;
}

std::vector<std::vector<double>> create_openai_embeddings(const CreateEmbeddingsRequest& request,
                                                          std::stop_token stop) {
    // Comes before the key check, so a call with no texts succeeds without a key and sends
    // nothing.
    if (request.texts.empty()) return {};
    // From here on the trimmed copy is used, so blanks around a pasted key neither count as a key
    // nor reach the header.
    const std::string key(managed_api::trim_unicode(request.api_key));
    if (key.empty()) throw CommandError("OpenAI API key is required for embeddings");

    const std::string url = managed_api::backend_url(provider_base_url(), "/v1/embeddings");
    // The bytes are compared as unsigned; as signed chars, those of non-ASCII letters would be
    // negative and count as control characters. The error names the variable, the part of the
    // address a user can change.
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7F)
            throw CommandError(std::string("Embedding request failed: builder error: ") + kProviderBaseUrlVar +
                               " contains a control character");
    // The key never appears in an error text.
    if (!managed_api::is_valid_header_value(key))
        throw CommandError(
            "Embedding request failed: builder error: the API key holds a character that cannot go into a request "
            "header");

    Json body = Json::object();
    body["input"] = request.texts;
    body["model"] = request.model;
    HttpRequest http;
    http.method = "POST";
    http.url = url;
    http.header("Authorization", "Bearer " + key).header("Content-Type", "application/json");
    // Written without indentation. Bytes that are not valid UTF-8 become replacement characters;
    // the default handler would throw here instead.
    http.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);

    // A client of its own for this call, with no time-out.
    HttpClient client;
    std::optional<managed_api::HttpResponse> response;
    try {
        response.emplace(client.send(http, stop));
    } catch (const HttpError& e) {
        throw CommandError("Embedding request failed: error sending request for url (" + url + "): " + e.what());
    }
    const int status = response->status();
    if (status < 200 || status > 299) {
        std::string text;
        // The status is the main news, so a failure while reading the error body does not hide it;
        // a placeholder takes the body's place.
        try {
            text = managed_api::to_utf8_lossy(response->read_all(stop));
        } catch (const HttpError&) {
            text = "<empty body>";
        }
        throw CommandError("OpenAI embeddings error " + status_with_reason(status) + ": " + text);
    }
    std::string text;
    try {
        // Read in full before parsing, so a broken connection is reported as a read error and not
        // as malformed JSON.
        text = response->read_all(stop);
    } catch (const HttpError& e) {
        throw CommandError(std::string("Failed to parse embeddings response: error reading response body: ") +
                           e.what());
    }
    try {
        // The reader throws plain runtime errors; callers of this function are promised
        // CommandError, so they are converted here.
        return read_embeddings_response(text);
    } catch (const std::runtime_error& e) {
        throw CommandError(std::string("Failed to parse embeddings response: ") + e.what());
    }
}

}  // namespace quorvel::rag
