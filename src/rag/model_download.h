#pragma once
// The local model's files: fetched from a model hub into the cache folder,
// each written under a temporary name and renamed once complete, so a cut
// download never leaves a file that looks whole.
#include <array>
#include <filesystem>
#include <stop_token>
#include <string>

namespace quorvel::rag {

inline constexpr std::array<const char*, 5> kModelFiles = {"model.onnx", "tokenizer.json", "config.json",
                                                          "special_tokens_map.json", "tokenizer_config.json"};

// The base address of the model's files (each file's name is appended after
// a "/"): QUORVEL_EMBEDDING_MODEL_URL when set, else the build's default, the
// public hub's address of the model's ONNX export.
inline constexpr const char* kModelUrlVar = "QUORVEL_EMBEDDING_MODEL_URL";
std::string model_base_url();

// Downloads every file of kModelFiles that `folder` lacks (creating the
// folder). Throws std::runtime_error naming the file and the cause; files
// already complete are kept.
void fetch_missing_model_files(const std::filesystem::path& folder, const std::string& base_url,
                               std::stop_token stop = {});

}  // namespace quorvel::rag
