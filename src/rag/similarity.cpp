// Built with -ffp-contract=off: every product is rounded before it is added.
#include "rag/similarity.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quorvel::rag {

namespace {

double squared_norm(std::span<const double> v) {
    double sum = 0.0;
    for (double x : v) sum += x * x;
    return sum;
}

// The score once the query's squared norm is known (the same sum for every
// candidate, so it is taken once).
double score_with(std::span<const double> q, double qq, std::span<const double> c) {
    if (q.empty() || c.size() != q.size()) return 0.0;
    double dot = 0.0;
    double cc = 0.0;
    for (std::size_t i = 0; i < q.size(); ++i) {
        dot += q[i] * c[i];
        cc += c[i] * c[i];
    }
    // A zero vector has no direction, and dividing by its length would give NaN. A sum that is
    // itself NaN is not equal to 0, so it passes on and the sort deals with it.
    if (qq == 0.0 || cc == 0.0) return 0.0;
    // Taking the roots apart keeps the product in range: with both sums 1e200, cc * qq would
    // overflow, while 1e100 * 1e100 does not. For (3, 4) and (4, 3) this is 24 / (5 * 5) = 0.96.
    return dot / (std::sqrt(cc) * std::sqrt(qq));
}

}  // namespace

double cosine_score(std::span<const double> query, std::span<const double> candidate) {
    return score_with(query, squared_norm(query), candidate);
}

SearchSimilarResult search_similar(const SearchSimilarRequest& request) {
    SearchSimilarResult result;
    const CandidateSet& candidates = request.candidates;
    const std::size_t n = candidates.size();
    if (n == 0) return result;

    const std::span<const double> q(request.query_embedding);
    const double qq = squared_norm(q);
    std::vector<double> scores(n);
    for (std::size_t j = 0; j < n; ++j) scores[j] = score_with(q, qq, candidates[j]);

    std::vector<std::uint64_t> order(n);
    std::iota(order.begin(), order.end(), std::uint64_t{0});
    if (n > 1) {
        std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
            // A plain x > y would make NaN equal to each number and break the ordering the sort
            // needs; here two NaNs tie and keep candidate order.
            const double x = scores[a], y = scores[b];
            // NaN (from an overflowing sum) sorts after every number.
            if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
            return x > y;
        });
    }
    // n is at least 1 here. With n = 5, top_k 0 gives 1 result, 3 gives 3 and 9 gives 5.
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, std::max<std::uint64_t>(request.top_k, 1)));
    result.indices.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k));
    result.scores.reserve(k);
    for (std::size_t i = 0; i < k; ++i) result.scores.push_back(scores[result.indices[i]]);
    return result;
}

Json to_json(const SearchSimilarResult& result) {
    Json scores = Json::array();
    // JSON has no NaN or infinity, so null holds the place and scores stays aligned with indices.
    for (double s : result.scores) scores.push_back(std::isfinite(s) ? Json(s) : Json(nullptr));
    Json out = Json::object();
    out["indices"] = result.indices;
    out["scores"] = std::move(scores);
    return out;
}

}  // namespace quorvel::rag
