#pragma once
// Transcription through the speech endpoints that the provider
// configuration names: the primary one, then the fallback when it fails.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/provider_config.h"
#include "app/app_context.h"
#include "managed_api/http_client.h"
#include "managed_api/managed_api.h"

namespace quorvel::api {

// One endpoint of an upload: each token goes only to the URL its
// configuration entry pairs it with.
struct UploadTarget {
    std::string url;
    std::string model;
    std::string token;
};

// The Content-Disposition parameter for a form field name: name="..." or,
// for a name with characters a quoted name cannot carry, the RFC 8187 form
// name*=utf-8''... .
std::string form_name_parameter(std::string_view name);

// The multipart form of one upload: "file" (audio.wav, audio/wav), "model",
// then each header entry with a non-blank trimmed key, in list order.
std::vector<managed_api::FormPart> transcription_form(const std::string& audio, const std::string& model,
                                                      const std::vector<UserAudioHeader>& headers);

// The recognised text of a 2xx answer body (already decoded as text).
std::string recognised_text(const std::string& body);

// One upload; the recognised text, or an error text in UploadFailed.
class UploadFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
std::string upload_transcription(managed_api::HttpClient& client, const UploadTarget& target, const std::string& audio,
                                 const std::vector<UserAudioHeader>& headers);

// The whole command. Throws CommandError.
managed_api::TranscriptionResult transcribe_audio(AppContext& ctx, const std::string& audio_base64);

}  // namespace quorvel::api
