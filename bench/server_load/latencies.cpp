/*
 * Nearest-rank quantiles of the stored samples, which are sorted in place once before the first
 * answer.
 */
#include "server_load/latencies.h"

#include <algorithm>
#include <cmath>

namespace pochta::bench {

double Latencies::quantileMs(double q) {
    if (samples_.empty())
        return 0;
    if (!sorted_) {
        std::sort(samples_.begin(), samples_.end());
        sorted_ = true;
    }
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples_.size())));
    // 5 samples, q 0.5: rank ceil(2.5) = 3, index 2; q 0 gives rank 0, index 0.
    const std::size_t index = rank == 0 ? 0 : std::min(rank, samples_.size()) - 1;
    return samples_[index] / 1000.0;
}

}  // namespace pochta::bench
