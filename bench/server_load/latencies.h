// Latency samples of one run, in microseconds, and their quantiles.
#pragma once

#include <cstdint>
#include <vector>

namespace pochta::bench {

class Latencies {
  public:
    void add(std::uint32_t microseconds) { samples_.push_back(microseconds); }
    std::size_t count() const { return samples_.size(); }
    // The q-quantile (0..1) in milliseconds, nearest rank; 0 with no samples.
    double quantileMs(double q);

  private:
    std::vector<std::uint32_t> samples_;
    bool sorted_ = false;
};

}  // namespace pochta::bench
