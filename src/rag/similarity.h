#pragma once
// Cosine ranking of stored vectors against a query vector.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bridge/json.h"

namespace quorvel::rag {

// The candidates of one search, kept in one block: candidate j is
// values[offsets[j] .. offsets[j + 1]).
struct CandidateSet {
    std::vector<double> values;
    std::vector<std::size_t> offsets{0};

    std::size_t size() const { return offsets.size() - 1; }
    std::span<const double> operator[](std::size_t j) const {
        return {values.data() + offsets[j], offsets[j + 1] - offsets[j]};
    }
    void add(std::span<const double> v) {
        values.insert(values.end(), v.begin(), v.end());
        offsets.push_back(values.size());
    }
};

struct SearchSimilarRequest {
    std::vector<double> query_embedding;
    CandidateSet candidates;
    std::uint64_t top_k = 0;
};

struct SearchSimilarResult {
    std::vector<std::uint64_t> indices;
    std::vector<double> scores;
};

// The cosine similarity in 64-bit floating point: sums taken in index order
// without fused multiply-add, D / (sqrt(C) * sqrt(Q)). 0 for an empty
// query, unequal lengths or a zero vector.
double cosine_score(std::span<const double> query, std::span<const double> candidate);

// Scores every candidate, orders best first (equal scores keep candidate
// order; a score that is not a number goes last) and keeps the first
// min(n, max(top_k, 1)).
SearchSimilarResult search_similar(const SearchSimilarRequest& request);

// {"indices": [...], "scores": [...]}; a score that is not finite is null.
Json to_json(const SearchSimilarResult& result);

}  // namespace quorvel::rag
