#pragma once
// A sentence-embedding model on ONNX Runtime: a BERT-shaped network whose
// token outputs are mean-pooled over each text's real tokens and scaled to
// unit length.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "rag/wordpiece_tokenizer.h"

namespace quorvel::rag {

inline constexpr std::size_t kEmbeddingBatch = 256;
inline constexpr std::size_t kTokenLimit = 512;

// Threads for one inference: half the cores, 1 to 4, so capture and the
// answer stream keep theirs.
int default_inference_threads();

class SentenceModel {
public:
    // Loads "model.onnx" and the tokenizer files from `folder`. Throws
    // std::runtime_error with ONNX Runtime's or the reader's text.
    SentenceModel(const std::filesystem::path& folder, int threads);
    ~SentenceModel();
    SentenceModel(const SentenceModel&) = delete;
    SentenceModel& operator=(const SentenceModel&) = delete;

    // One unit-length vector per text, in order: batches of kEmbeddingBatch
    // run one after another. Throws std::runtime_error.
    std::vector<std::vector<float>> embed(const std::vector<std::string>& texts);

    const WordPieceTokenizer& tokenizer() const { return tokenizer_; }

    // Where the time of embed() went, summed over calls (for the benchmark).
    struct Timing {
        std::chrono::nanoseconds tokenize{0}, inference{0}, pooling{0};
        std::size_t tokens = 0;
    };
    const Timing& timing() const { return timing_; }

private:
    void embed_batch(const std::vector<std::string>& texts, std::size_t begin, std::size_t end,
                     std::vector<std::vector<float>>& out);

    struct Session;
    std::unique_ptr<Session> session_;
    WordPieceTokenizer tokenizer_;
    Timing timing_;
};

// Mean of the token vectors under the attention mask, divided by its
// Euclidean length plus 1e-12, in 32-bit floating point. `tokens` is
// [length x width], row after row.
std::vector<float> pool_and_normalize(const float* tokens, const std::int64_t* mask, std::size_t length,
                                      std::size_t width);

}  // namespace quorvel::rag
