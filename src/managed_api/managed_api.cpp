/*
 * Carries out the AI service's operations: it builds a request, sends it through the shared
 * client, checks the status and turns the body into a typed result. A network operation holds one
 * `Call`, whose context supplies the endpoint and key and whose `fail` turns errors into masked
 * `CommandError`s. Most replies are read whole and then parsed, while a chat reply is fed chunk by
 * chunk to an `EventStreamReader` that emits events as it goes. `register_commands` exposes the
 * operations to the bridge, unpacking arguments and converting results to JSON.
 */
#include "managed_api/managed_api.h"

#include <chrono>

#include "app/app_context.h"
#include "bridge/command_error.h"
#include "bridge/json_text.h"
#include "managed_api/backend.h"
#include "managed_api/event_stream.h"
#include "managed_api/latency_debug.h"
#include "managed_api/text_util.h"

namespace quorvel::managed_api {

namespace {

using Clock = std::chrono::steady_clock;

// Everything a call needs after its context: the secret for masking.
struct Call {
    // Taken once when the `Call` is made, so the URL, the request and the masking of one operation
    // all use the same endpoint and key, even if the settings change meanwhile.
    ManagedApiContext ctx = managed_api_context();

    // Masking works on the finished message, so a key echoed inside a URL, an exception text or a
    // server body is covered as well. Because this does not return, the catch blocks below can end
    // functions that have a result type without a return statement.
    [[noreturn]] void fail(const std::string& text) const { throw CommandError(mask_secret(text, ctx.access_key)); }

    // Sends; a failure before the head becomes `send_failure` + description.
    HttpResponse send(const HttpRequest& request, const char* send_failure, std::stop_token stop) const {
        try {
            return shared_http_client().send(request, stop);
        } catch (const HttpFormError& e) {
            // This handler comes ahead of the `HttpError` one so that a form fault gets its own
            // wording, without `send_failure` or the setup note. The text can speak of audio
            // because only the transcription call fills `request.form`.
            fail("Failed to prepare audio payload: " + std::string(e.what()));
        } catch (const HttpError& e) {
            fail(send_failure + unreachable_setup_note(ctx) + e.what());
        }
    }

    HttpRequest build(const std::string& method, const std::string& url, const char* send_failure) const {
        try {
            return build_backend_request(method, url, ctx.access_key, ctx.app_version);
        } catch (const HttpError& e) {
            // The unreachable-service note is left out here, since at this point nothing has been
            // sent.
            fail(send_failure + std::string(e.what()));
        }
    }

    // The body of a failed response as text ("Unknown server error" when it
    // cannot be read).
    static std::string error_body(HttpResponse& response, std::stop_token stop) {
        // A body that cannot be read must not replace the real problem: with the fallback text the
        // caller can still report the status.
        try {
            return to_utf8_lossy(response.read_all(stop));
        } catch (const HttpError&) {
            return "Unknown server error";
        }
    }

    // The error text of a failed response; a refusal of a request sent
    // without a key says that the service is not set up.
    std::string status_failure(int status, std::string_view body) const {
        const auto code = static_cast<std::uint16_t>(status);
        return refused_setup_note(ctx, code) + server_error_message(code, body);
    }

    [[noreturn]] void fail_status(HttpResponse& response, std::stop_token stop) const {
        // This consumes the response body, so a caller that also needs the text for something else
        // reads it itself, as the chat call does.
        std::string body = error_body(response, stop);
        fail(status_failure(response.status(), body));
    }
};

// Only 2xx counts; a 304 that reaches this code is treated as a failure.
bool is_success(int status) { return status >= 200 && status <= 299; }

// -------------------------------------------------------------- base64

int b64_value(unsigned char c) {
    // Gives the symbol's six-bit value: 'A' is 0, 'a' is 26, '0' is 52. '=' yields -1 like any
    // foreign character, so code that accepts padding must test for it before calling.
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Full groups turn four symbols into three bytes; the last group is handled apart because padding
// and leftover bits can occur only there. On failure `out` may already hold the bytes of earlier
// groups, so it is usable only when the result is true. `error` is written only on failure.
bool base64_decode_strict(std::string_view text, std::string& out, std::string& error) {
    // Every group but the last is plain symbols; the last group (the last
    // one to four characters) may carry the padding. Faults are reported in
    // the order a reader meets them, except that a stray character at the
    // very end of a text with one symbol too many is named first.
    out.clear();
    const std::size_t len = text.size();
    const std::size_t rem = len % 4;
    auto invalid_symbol = [&](std::size_t offset, unsigned char c) {
        // The byte is written as a number, so a misplaced '=' reads "Invalid symbol 61". Returning
        // false lets each check report and leave in one statement.
        error = "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
        return false;
    };
    // A remainder of one means one character too many. "TWFu!" stops here with symbol 33 at offset
    // 4, while "TWFuA" passes on and ends as "Invalid input length: 5". A final '=' is also let
    // through, for the last-group loop to judge.
    if (rem == 1) {
        unsigned char last = static_cast<unsigned char>(text[len - 1]);
        if (last != '=' && b64_value(last) < 0) return invalid_symbol(len - 1, last);
    }
    // Offset where the last group starts. Lengths 5, 6, 7 and 8 all give 4: a full final group is
    // held back too, since it may contain padding. The test for short text keeps an empty input
    // from wrapping below zero in unsigned arithmetic.
    const std::size_t body = len < 4 ? 0 : len - rem - (rem == 0 ? 4 : 0);
    out.reserve(len / 4 * 3 + 3);
    for (std::size_t i = 0; i < body; i += 4) {
        int v[4];
        for (std::size_t k = 0; k < 4; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((v[k] = b64_value(c)) < 0) return invalid_symbol(i + k, c);
        }
        // The first symbol takes the highest six of 24 bits, so the three bytes come out from the
        // top down.
        std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                          (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        out.push_back(static_cast<char>((n >> 16) & 0xFF));
        out.push_back(static_cast<char>((n >> 8) & 0xFF));
        out.push_back(static_cast<char>(n & 0xFF));
    }

    // The last group.
    int morsels[4] = {0, 0, 0, 0};
    std::size_t symbols = 0, padding = 0, first_pad = 0;
    unsigned char last_symbol = 0;
    for (std::size_t k = 0; body + k < len; ++k) {
        unsigned char c = static_cast<unsigned char>(text[body + k]);
        if (c == '=') {
            // One byte needs at least two symbols, so '=' can stand only in the third or fourth
            // place.
            if (k < 2) return invalid_symbol(body + k, c);
            if (padding == 0) first_pad = k;
            ++padding;
            continue;
        }
        // A symbol after padding is blamed on the first '=', not on itself: "TQ=x" reports symbol
        // 61 at offset 2.
        if (padding > 0) return invalid_symbol(body + first_pad, '=');
        int v = b64_value(c);
        if (v < 0) return invalid_symbol(body + k, c);
        last_symbol = c;
        morsels[symbols++] = v;
    }
    if (len > 0 && symbols < 2) {
        error = "Invalid input length: " + std::to_string(body + symbols);
        return false;
    }
    // Symbols and padding together must fill the group: "TQ==" passes, "TQ" and "TQ=" do not.
    // Empty text passes with zero and decodes to no bytes.
    if ((padding + symbols) % 4 != 0) {
        error = "Invalid padding";
        return false;
    }
    if (symbols == 0) return true;
    // Two, three or four symbols give one, two or three bytes. This range also keeps the shift in
    // the mask below between 8 and 24, short of the word's width.
    const std::size_t bytes = symbols * 6 / 8;
    std::uint32_t n = (static_cast<std::uint32_t>(morsels[0]) << 26) | (static_cast<std::uint32_t>(morsels[1]) << 20) |
                      (static_cast<std::uint32_t>(morsels[2]) << 14) | (static_cast<std::uint32_t>(morsels[3]) << 8);
    // The mask covers the bits below the whole bytes, which must be zero so that each byte string
    // has just one accepted spelling. "TQ==" gives 0x4D000000 and decodes to "M"; "TR==" gives
    // 0x4D100000, leaves a bit under the mask 0x00FFFFFF and is refused with last symbol 82,
    // offset 1.
    const std::uint32_t unused = ~std::uint32_t{0} >> (bytes * 8);
    if ((n & unused) != 0) {
        error = "Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                std::to_string(body + symbols - 1) + ".";
        return false;
    }
    for (std::size_t b = 0; b < bytes; ++b) out.push_back(static_cast<char>((n >> (24 - 8 * b)) & 0xFF));
    return true;
}

std::string decode_audio_base64(std::string_view text) {
    text = trim_unicode(text);
    // "data:audio/wav;base64,TWFu" becomes "TWFu". Trimming has already happened, so white space
    // right after the comma stays in the text and the strict decoder rejects it.
    if (auto comma = text.find(','); comma != std::string_view::npos) text = text.substr(comma + 1);
    std::string bytes, error;
    // Thrown without `Call::fail`, as no key is involved: the description holds only byte values,
    // offsets and lengths.
    if (!base64_decode_strict(text, bytes, error)) throw CommandError("Failed to decode audio data: " + error);
    return bytes;
}

// All three keys are written each time, with null for an absent value, so the receiver need not
// test whether a key exists.
OrderedJson to_ordered_json(const TranscriptionResult& r) {
    OrderedJson j = OrderedJson::object();
    j["success"] = r.success;
    j["transcription"] = r.transcription ? OrderedJson(*r.transcription) : OrderedJson(nullptr);
    j["error"] = r.error ? OrderedJson(*r.error) : OrderedJson(nullptr);
    return j;
}

// ------------------------------------------------------------------- chat

std::size_t count_image_parts(const Json& body) {
    // Anything of another shape is passed over instead of raising an error, as the count serves
    // only the log line. A message whose content is a plain string adds nothing.
    if (!body.is_object()) return 0;
    auto messages = body.find("messages");
    if (messages == body.end() || !messages->is_array()) return 0;
    std::size_t count = 0;
    for (const auto& m : *messages) {
        if (!m.is_object()) continue;
        auto content = m.find("content");
        if (content == m.end() || !content->is_array()) continue;
        for (const auto& part : *content) {
            if (!part.is_object()) continue;
            auto type = part.find("type");
            if (type != part.end() && type->is_string() && type->get<std::string>() == "image_url") ++count;
        }
    }
    return count;
}

// Pieces go out while the response is still arriving, so a later failure can follow chunks that a
// window already shows. The complete event is sent only after the stream ended without a failure
// and with a non-empty answer; otherwise the exception is the only sign of the end.
std::string chat_stream_via_backend(EventBus& events, Json body, const std::optional<std::string>& request_id,
                                    std::stop_token stop) {
    Call call;
    // Streaming is only a default: a caller's own "stream" value, even false, stays untouched.
    if (body.is_object() && !body.contains("stream")) body["stream"] = true;
    const std::string url = backend_url(call.ctx.endpoint, "/v1/chat/completions");
    const std::size_t images = count_image_parts(body);
    // Used for the log alone; a missing or non-boolean "stream" is logged as true.
    bool stream_flag = true;
    if (body.is_object()) {
        auto s = body.find("stream");
        if (s != body.end() && s->is_boolean()) stream_flag = s->get<bool>();
    }
    log_api_info("POST " + url + " images=" + std::to_string(images) + " stream=" + (stream_flag ? "true" : "false"));

    const char* send_failure = "Failed to make chat request: ";
    // The clock starts before the body is serialized and is read once `send` returns, so the
    // logged time includes preparing the request but not reading the streamed answer.
    const auto start = Clock::now();
    HttpRequest request = call.build("POST", url, send_failure);
    request.header("Content-Type", "application/json");
    std::string text;
    try {
        // With `replace`, ill-formed UTF-8 in a message is sent as U+FFFD; the strict default
        // would throw and lose the whole request.
        text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const Json::exception& e) {
        call.fail(send_failure + json_error_text(e));
    }
    request.body = std::move(text);
    HttpResponse response = call.send(request, send_failure, stop);
    // Logged before the status check, so refused requests leave a latency line with their status
    // as well.
    log_request_latency("llm_request", url, start, response);

    if (!is_success(response.status())) {
        // Read here instead of through `fail_status` because the text is needed twice: its first
        // 500 characters for the log, and the whole for the error message.
        std::string body_text = Call::error_body(response, stop);
        log_api_info(mask_secret("chat completions failed status=" + std::to_string(response.status()) +
                                     " body=" + std::string(first_chars(body_text, 500)),
                                 call.ctx.access_key));
        call.fail(call.status_failure(response.status(), body_text));
    }

    auto emit_piece = [&](const std::string& piece) {
        // Tested for each piece and not just each chunk, as one chunk can yield several pieces and
        // the stop may come between them.
        if (stop.stop_requested()) return;  // a stopped answer sends nothing more
        if (request_id) events.emit(kChunkEvent, Json{{"requestId", *request_id}, {"chunk", piece}});
        else events.emit(kChunkEvent, Json(piece));
    };

    // One reader must serve the whole response, because it gathers the answer that is taken from
    // it after the loop.
    EventStreamReader reader;
    for (;;) {
        std::optional<std::string> chunk;
        try {
            chunk = response.next_chunk(stop);
        } catch (const HttpAborted&) {
            // An abort gets fixed wording, so its handler stands before the general one that
            // quotes the exception.
            call.fail("Stream read error: request aborted");
        } catch (const HttpError& e) {
            call.fail("Stream read error: " + std::string(e.what()));
        }
        // No chunk means the body has ended normally; broken reads leave through the handlers
        // above.
        if (!chunk) break;
        // A returned text is a failure found in the stream itself. It ends the call even though
        // the HTTP status was a success.
        if (auto failure = reader.feed(*chunk, emit_piece)) call.fail(*failure);
    }
    // This must come before the emptiness test, since finishing may still emit pieces and add to
    // the answer.
    reader.finish(emit_piece);
    // A successful status with no answer text is an error, and no complete event is sent for it.
    if (reader.answer().empty()) call.fail(kEmptyAnswerError);
    std::string answer = reader.take_answer();
    if (request_id) events.emit(kCompleteEvent, Json{{"requestId", *request_id}, {"content", answer}});
    else events.emit(kCompleteEvent, Json(answer));
    return answer;
}

// -------------------------------------------------------------------- stt

TranscriptionResult stt_transcribe_via_backend(const TranscribeArgs& args, std::stop_token stop) {
    Call call;
    // Decoding comes before anything is sent, so bad audio costs no request.
    std::string audio = decode_audio_base64(args.audio_base64);
    std::vector<FormPart> form;
    form.push_back(FormPart{"file", std::move(audio), std::string("audio.wav"), std::string("audio/wav")});
    // Taken from the form because `audio` has been moved from, and taken now because `form` itself
    // is moved into the request further down.
    const std::size_t audio_bytes = form.front().data.size();
    auto add_text = [&](const char* name, const std::optional<std::string>& value) {
        // A blank value counts as absent and its field is left out. Trimming is only for this
        // test: " en " is sent with its spaces.
        if (value && !trim_unicode(*value).empty()) form.push_back(FormPart{name, *value, std::nullopt, std::nullopt});
    };
    add_text("language", args.language);
    add_text("prompt", args.prompt);
    add_text("stt_mode", args.stt_mode);

    const bool partial = args.partial.value_or(false);
    // A missing `partial` means a final transcription, which has no query part. The same flag
    // picks the stage name in the latency line.
    const std::string url =
        backend_url(call.ctx.endpoint, "/v1/stt/transcribe", partial ? std::string_view("?partial=true") : "");
    const char* send_failure = "Failed to make STT request: ";
    const auto start = Clock::now();
    HttpRequest request = call.build("POST", url, send_failure);
    request.form = std::move(form);
    HttpResponse response = call.send(request, send_failure, stop);
    log_request_latency(partial ? "partial_stt" : "final_stt", url, start, response,
                        {{"audio_bytes", std::to_string(audio_bytes)}});
    if (!is_success(response.status())) call.fail_status(response, stop);

    std::string body;
    try {
        body = response.read_all(stop);
    } catch (const HttpError& e) {
        call.fail("Failed to parse STT response: " + std::string(e.what()));
    }
    try {
        // Parser errors and the shape checks' `ArgMismatch` arrive in separate handlers but leave
        // with the same prefix. Only "text" is examined; an empty string there is a valid
        // transcription.
        Json j = parse_json_text(body);
        if (!j.is_object()) throw ArgMismatch("invalid type: " + json_type_name(j) + ", expected struct SttResponse");
        auto t = j.find("text");
        if (t == j.end()) throw ArgMismatch("missing field `text`");
        if (!t->is_string()) throw ArgMismatch("invalid type: " + json_type_name(*t) + ", expected a string");
        // `error` is always empty on this path, since failures are thrown and not returned in the
        // record.
        return TranscriptionResult{true, t->get<std::string>(), std::nullopt};
    } catch (const ArgMismatch& e) {
        call.fail("Failed to parse STT response: " + std::string(e.what()));
    } catch (const Json::exception& e) {
        call.fail("Failed to parse STT response: " + json_error_text(e));
    }
}

bool stt_warm_via_backend(std::stop_token stop) {
    Call call;
    const std::string url = backend_url(call.ctx.endpoint, "/v1/stt/warm");
    const char* send_failure = "Failed to make STT warm request: ";
    const auto start = Clock::now();
    // The request goes out without a body; the path alone says what is wanted.
    HttpRequest request = call.build("POST", url, send_failure);
    HttpResponse response = call.send(request, send_failure, stop);
    log_request_latency("stt_warm", url, start, response);
    if (!is_success(response.status())) call.fail_status(response, stop);
    std::string body;
    try {
        body = response.read_all(stop);
    } catch (const HttpError& e) {
        call.fail("Failed to parse STT warm response: " + std::string(e.what()));
    }
    try {
        Json j = parse_json_text(body);
        if (!j.is_object()) throw ArgMismatch("invalid type: " + json_type_name(j) + ", expected struct WarmResponse");
        auto w = j.find("warmed");
        if (w == j.end()) throw ArgMismatch("missing field `warmed`");
        if (!w->is_boolean()) throw ArgMismatch("invalid type: " + json_type_name(*w) + ", expected a boolean");
        // False is the service's own answer and is returned as a normal result; failures are
        // thrown, so the two cannot be confused.
        return w->get<bool>();
    } catch (const ArgMismatch& e) {
        call.fail("Failed to parse STT warm response: " + std::string(e.what()));
    } catch (const Json::exception& e) {
        call.fail("Failed to parse STT warm response: " + json_error_text(e));
    }
}

// ----------------------------------------------------- embeddings, usage

std::vector<std::vector<double>> embeddings_via_backend(const std::vector<std::string>& texts,
                                                        const std::optional<std::string>& model,
                                                        std::stop_token stop) {
    // No texts means no request: the result is empty and not even the context is read.
    if (texts.empty()) return {};
    Call call;
    const std::string url = backend_url(call.ctx.endpoint, "/v1/embeddings");
    OrderedJson body = OrderedJson::object();
    body["input"] = texts;
    body["model"] = model.value_or("text-embedding-3-small");
    const char* send_failure = "Failed to make embeddings request: ";
    HttpRequest request = call.build("POST", url, send_failure);
    request.header("Content-Type", "application/json");
    request.body = body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    HttpResponse response = call.send(request, send_failure, stop);
    if (!is_success(response.status())) call.fail_status(response, stop);
    const char* parse_failure = "Failed to parse embeddings response: ";
    std::string text;
    try {
        text = response.read_all(stop);
    } catch (const HttpError& e) {
        call.fail(parse_failure + std::string(e.what()));
    }
    try {
        Json j = parse_json_text(text);
        if (!j.is_object())
            throw ArgMismatch("invalid type: " + json_type_name(j) + ", expected struct EmbeddingsResponse");
        auto data = j.find("data");
        if (data == j.end()) throw ArgMismatch("missing field `data`");
        if (!data->is_array()) throw ArgMismatch("invalid type: " + json_type_name(*data) + ", expected a sequence");
        std::vector<std::vector<double>> out;
        out.reserve(data->size());
        // Vectors keep the order of the "data" items as received. One malformed item fails the
        // whole call, so a caller gets no partial list.
        for (const auto& item : *data) {
            if (!item.is_object())
                throw ArgMismatch("invalid type: " + json_type_name(item) + ", expected struct EmbeddingItem");
            auto emb = item.find("embedding");
            if (emb == item.end()) throw ArgMismatch("missing field `embedding`");
            if (!emb->is_array()) throw ArgMismatch("invalid type: " + json_type_name(*emb) + ", expected a sequence");
            std::vector<double> v;
            v.reserve(emb->size());
            for (const auto& x : *emb) {
                // Integers count as numbers, so 1 becomes 1.0; null or a quoted number is refused.
                if (!x.is_number()) throw ArgMismatch("invalid type: " + json_type_name(x) + ", expected f64");
                v.push_back(x.get<double>());
            }
            out.push_back(std::move(v));
        }
        return out;
    } catch (const ArgMismatch& e) {
        call.fail(parse_failure + std::string(e.what()));
    } catch (const Json::exception& e) {
        call.fail(parse_failure + json_error_text(e));
    }
}

Json fetch_usage(std::stop_token stop) {
    Call call;
    const std::string url = backend_url(call.ctx.endpoint, "/v1/usage");
    const char* send_failure = "Failed to make usage request: ";
    HttpRequest request = call.build("GET", url, send_failure);
    HttpResponse response = call.send(request, send_failure, stop);
    if (!is_success(response.status())) call.fail_status(response, stop);
    std::string text;
    try {
        text = response.read_all(stop);
    } catch (const HttpError& e) {
        call.fail("Failed to parse usage response: " + std::string(e.what()));
    }
    try {
        // The JSON is returned as the service sent it, with no check of its shape, so callers must
        // test for the fields they use.
        return parse_json_text(text);
    } catch (const Json::exception& e) {
        call.fail("Failed to parse usage response: " + json_error_text(e));
    }
}

// ------------------------------------------------------------ preparation

namespace {

// The shared path of the preparation calls. `Response` comes first because callers must name it,
// while the other types are deduced. `write_request` must accept the record, and `read` must
// report a bad body as `ResponseDecodeError`: another exception type would pass through without
// the prefix and the masking.
template <class Response, class Request, class Reader>
Response prep_call(const char* path, const Request& record, Reader read, const char* send_failure,
                   const char* read_failure, std::stop_token stop) {
    Call call;
    const std::string url = backend_url(call.ctx.endpoint, path);
    HttpRequest request = call.build("POST", url, send_failure);
    request.header("Content-Type", "application/json");
    request.body = write_request(record);
    HttpResponse response = call.send(request, send_failure, stop);
    if (!is_success(response.status())) call.fail_status(response, stop);
    std::string body;
    try {
        body = response.read_all(stop);
    } catch (const HttpError& e) {
        call.fail(read_failure + std::string(e.what()));
    }
    try {
        return read(body);
    } catch (const ResponseDecodeError& e) {
        call.fail(read_failure + std::string(e.what()));
    }
}

// Shared by the chat, refine and fetch-jd calls; the research call passes its own two texts.
constexpr const char* kPrepSendFailure = "Prep request failed: ";
constexpr const char* kPrepReadFailure = "Failed to parse prep response: ";

}  // namespace

PrepChatResponse prep_chat_via_backend(const PrepChatRequest& request, std::stop_token stop) {
    return prep_call<PrepChatResponse>("/v1/prep/chat", request, read_prep_chat_response, kPrepSendFailure,
                                       kPrepReadFailure, stop);
}

PrepRefineResponse prep_refine_via_backend(const PrepRefineRequest& request, std::stop_token stop) {
    return prep_call<PrepRefineResponse>("/v1/prep/refine", request, read_prep_refine_response, kPrepSendFailure,
                                         kPrepReadFailure, stop);
}

PrepFetchJdResponse prep_fetch_jd_via_backend(const PrepFetchJdRequest& request, std::stop_token stop) {
    return prep_call<PrepFetchJdResponse>("/v1/prep/fetch-jd", request, read_prep_fetch_jd_response,
                                          kPrepSendFailure, kPrepReadFailure, stop);
}

PrepResearchResponse prep_research_via_backend(const PrepResearchRequest& request, std::stop_token stop) {
    return prep_call<PrepResearchResponse>("/v1/prep/research", request, read_prep_research_response,
                                           "Failed to make prep research request: ",
                                           "Failed to parse prep research response: ", stop);
}

// --------------------------------------------------------------- commands

namespace {

// A record written in field order, as the bridge's value (which keeps that order).
Json result_of(const OrderedJson& j) { return j; }

}  // namespace

// The chat handler keeps a reference to the event bus, so `ctx.events` must outlive the registered
// commands. The handlers pass no stop token, and the default one can never request a stop, so a
// call started here runs to its end or failure.
void register_commands(AppContext& ctx) {
    EventBus& events = ctx.events;
    ctx.commands.add("chat_stream_via_backend", CommandMode::Async, [&events](const Invocation& inv) {
        Json body = inv.args.take("requestBody");
        auto request_id = inv.args.optional<std::string>("requestId");
        return Json(chat_stream_via_backend(events, std::move(body), request_id));
    });
    ctx.commands.add("stt_transcribe_via_backend", CommandMode::Async, [](const Invocation& inv) {
        TranscribeArgs args;
        // Only the audio is required. An omitted option stays empty and later sends no form field
        // or, for `partial`, asks for a final transcription.
        args.audio_base64 = inv.args.required<std::string>("audioBase64");
        args.language = inv.args.optional<std::string>("language");
        args.prompt = inv.args.optional<std::string>("prompt");
        args.partial = inv.args.optional<bool>("partial");
        args.stt_mode = inv.args.optional<std::string>("sttMode");
        return result_of(to_ordered_json(stt_transcribe_via_backend(args)));
    });
    ctx.commands.add("stt_warm_via_backend", CommandMode::Async,
                     [](const Invocation&) { return Json(stt_warm_via_backend()); });
    ctx.commands.add("embeddings_via_backend", CommandMode::Async, [](const Invocation& inv) {
        auto texts = inv.args.required<std::vector<std::string>>("texts");
        auto model = inv.args.optional<std::string>("model");
        return Json(embeddings_via_backend(texts, model));
    });
    ctx.commands.add("fetch_usage", CommandMode::Async, [](const Invocation&) { return fetch_usage(); });
    // The four preparation handlers follow one pattern: the "request" argument is converted to its
    // record before any network work, and the reply goes through `to_ordered_json` so that its
    // fields keep their order.
    ctx.commands.add("prep_chat_via_backend", CommandMode::Async, [](const Invocation& inv) {
        auto request = inv.args.required<PrepChatRequest>("request");
        return result_of(to_ordered_json(prep_chat_via_backend(request)));
    });
    ctx.commands.add("prep_refine_via_backend", CommandMode::Async, [](const Invocation& inv) {
        auto request = inv.args.required<PrepRefineRequest>("request");
        return result_of(to_ordered_json(prep_refine_via_backend(request)));
    });
    ctx.commands.add("prep_fetch_jd_via_backend", CommandMode::Async, [](const Invocation& inv) {
        auto request = inv.args.required<PrepFetchJdRequest>("request");
        return result_of(to_ordered_json(prep_fetch_jd_via_backend(request)));
    });
    ctx.commands.add("prep_research_via_backend", CommandMode::Async, [](const Invocation& inv) {
        auto request = inv.args.required<PrepResearchRequest>("request");
        return result_of(to_ordered_json(prep_research_via_backend(request)));
    });
}

}  // namespace quorvel::managed_api
