/*
 * Turns texts into unit-length vectors with an ONNX model. The constructor loads the tokenizer and
 * the model and records which inputs to feed and which output to read. embed() splits its texts
 * into batches, and embed_batch() tokenizes one batch, pads it to a rectangle, runs the session
 * and hands each row to pool_and_normalize(). The input tensors borrow vectors local to
 * embed_batch(), so these must stay alive and unresized until the run ends. The timing record is
 * updated without a lock, so calls of embed() on one object must not overlap.
 */
#include "rag/sentence_model.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace quorvel::rag {

namespace {

using Clock = std::chrono::steady_clock;

// One ONNX Runtime environment for the process, never torn down (sessions
// may still be alive while static objects are destroyed).
Ort::Env& ort_env() {
    static Ort::Env* env = new Ort::Env(ORT_LOGGING_LEVEL_ERROR, "quorvel");
    return *env;
}

}  // namespace

int default_inference_threads() {
    // hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1. One
    // core gives 1 / 2 = 0, raised to 1; 6 cores give 3; 16 give 8, cut to 4.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

struct SentenceModel::Session {
    Ort::Session session{nullptr};
    std::vector<std::string> input_names;  // of the three inputs, those the model takes
    std::string output_name;
};

SentenceModel::SentenceModel(const std::filesystem::path& folder, int threads)
    : tokenizer_(WordPieceTokenizer::load(folder, kTokenLimit)) {
    try {
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(std::max(1, threads));
        options.SetInterOpNumThreads(1);
        options.SetExecutionMode(ORT_SEQUENTIAL);
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        // Idle inference threads sleep instead of spinning.
        options.AddConfigEntry("session.intra_op.allow_spinning", "0");
        // Filled as a local first, so session_ is set only after the model's inputs and output
        // have been accepted.
        auto s = std::make_unique<Session>();
        s->session = Ort::Session(ort_env(), (folder / "model.onnx").c_str(), options);

        Ort::AllocatorWithDefaultOptions allocator;
        for (std::size_t i = 0; i < s->session.GetInputCount(); ++i) {
            std::string name = s->session.GetInputNameAllocated(i, allocator).get();
            if (name != "input_ids" && name != "attention_mask" && name != "token_type_ids")
                throw std::runtime_error("the model has an unknown input " + name);
            s->input_names.push_back(std::move(name));
        }
        for (std::size_t i = 0; i < s->session.GetOutputCount(); ++i) {
            std::string name = s->session.GetOutputNameAllocated(i, allocator).get();
            // The first output is the default, and one called last_hidden_state replaces it
            // wherever it stands in the list.
            if (i == 0 || name == "last_hidden_state") s->output_name = name;
        }
        if (s->output_name.empty()) throw std::runtime_error("the model has no output");
        session_ = std::move(s);
    } catch (const Ort::Exception& e) {
        throw std::runtime_error(e.what());
    }
}

// Defined here because unique_ptr needs the complete Session type to destroy it, and the header
// only declares it.
SentenceModel::~SentenceModel() = default;

// Rows whose mask is 0 add nothing to the sum or the count. Rows (3, 0) and (0, 4) with mask 1, 1
// sum to (3, 4), average to (1.5, 2) with length 2.5, and come out as (0.6, 0.8).
std::vector<float> pool_and_normalize(const float* tokens, const std::int64_t* mask, std::size_t length,
                                      std::size_t width) {
    std::vector<float> sum(width, 0.0f);
    float count = 0.0f;
    for (std::size_t t = 0; t < length; ++t) {
        if (mask[t] == 0) continue;
        count += 1.0f;
        const float* row = tokens + t * width;
        for (std::size_t i = 0; i < width; ++i) sum[i] += row[i];
    }
    // With no unmasked row this avoids 0 / 0, and the result is a zero vector rather than NaN.
    count = std::max(count, 1e-9f);
    float squares = 0.0f;
    for (float& x : sum) {
        x /= count;
        squares += x * x;
    }
    const float norm = std::sqrt(squares) + 1e-12f;
    for (float& x : sum) x /= norm;
    return sum;
}

void SentenceModel::embed_batch(const std::vector<std::string>& texts, std::size_t begin, std::size_t end,
                                std::vector<std::vector<float>>& out) {
    const auto t0 = Clock::now();
    const std::size_t rows = end - begin;
    std::vector<WordPieceTokenizer::Encoding> encodings;
    encodings.reserve(rows);
    // Starts at 1 so the tensors keep a non-zero second dimension even when each encoding is
    // empty.
    std::size_t longest = 1;
    for (std::size_t i = begin; i < end; ++i) {
        encodings.push_back(tokenizer_.encode(texts[i]));
        longest = std::max(longest, encodings.back().ids.size());
        timing_.tokens += encodings.back().ids.size();
    }
    // Padded to the batch's longest text; padding is masked out.
    std::vector<std::int64_t> ids(rows * longest, tokenizer_.pad_id());
    std::vector<std::int64_t> mask(rows * longest, 0);
    std::vector<std::int64_t> types(rows * longest, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        const auto& e = encodings[r];
        std::copy(e.ids.begin(), e.ids.end(), ids.begin() + static_cast<std::ptrdiff_t>(r * longest));
        std::copy(e.type_ids.begin(), e.type_ids.end(), types.begin() + static_cast<std::ptrdiff_t>(r * longest));
        // The mask follows the token count, not the ids, so a real token whose id equals the pad
        // id still counts. Lengths 3 and 5 give longest 5, and row 0 gets 1 1 1 0 0.
        std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(r * longest), e.ids.size(), 1);
    }
    const auto t1 = Clock::now();

    const std::int64_t shape[2] = {static_cast<std::int64_t>(rows), static_cast<std::int64_t>(longest)};
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<Ort::Value> inputs;
    std::vector<const char*> names;
    // names and inputs are filled in step, since Run() pairs them by position. The constructor
    // admits three names, so the last choice here is token_type_ids.
    for (const std::string& name : session_->input_names) {
        std::vector<std::int64_t>& data = name == "input_ids" ? ids : name == "attention_mask" ? mask : types;
        inputs.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, data.data(), data.size(), shape, 2));
        names.push_back(name.c_str());
    }
    const char* output_name = session_->output_name.c_str();
    std::vector<Ort::Value> outputs;
    try {
        outputs = session_->session.Run(Ort::RunOptions{nullptr}, names.data(), inputs.data(), inputs.size(),
                                        &output_name, 1);
    } catch (const Ort::Exception& e) {
        throw std::runtime_error(e.what());
    }
    const auto t2 = Clock::now();

    const auto info = outputs.at(0).GetTensorTypeAndShapeInfo();
    const std::vector<std::int64_t> dims = info.GetShape();
    // These checks come before the pointer arithmetic below, which relies on this shape; the rank
    // is tested before the dimensions are indexed.
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || dims.size() != 3 ||
        dims[0] != shape[0] || dims[1] != shape[1] || dims[2] <= 0)
        throw std::runtime_error("the model's output is not [batch, tokens, width] 32-bit floats");
    const std::size_t width = static_cast<std::size_t>(dims[2]);
    const float* data = outputs[0].GetTensorData<float>();
    for (std::size_t r = 0; r < rows; ++r)
        out.push_back(pool_and_normalize(data + r * longest * width, mask.data() + r * longest, longest, width));
    const auto t3 = Clock::now();

    timing_.tokenize += t1 - t0;
    timing_.inference += t2 - t1;
    timing_.pooling += t3 - t2;
}

std::vector<std::vector<float>> SentenceModel::embed(const std::vector<std::string>& texts) {
    std::vector<std::vector<float>> out;
    out.reserve(texts.size());
    // 600 texts run as 0 to 256, 256 to 512 and 512 to 600; an empty list runs nothing and returns
    // an empty result.
    for (std::size_t begin = 0; begin < texts.size(); begin += kEmbeddingBatch)
        embed_batch(texts, begin, std::min(texts.size(), begin + kEmbeddingBatch), out);
    return out;
}

}  // namespace quorvel::rag
