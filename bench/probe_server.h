// A fresh pochta-server for one attack of a probe (bench/attack_probe,
// bench/lockout_probe): started on ADDR with a database in a folder of its
// own and its log in a file, waited for until it accepts, and ended by its
// id (SIGTERM, then reaped) when the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pochta::bench {

class ProbeServer {
  public:
    // Exits the probe (status 1) when the server does not start.
    ProbeServer(const std::string& binary, const std::string& address,
                std::vector<std::string> extra);
    ~ProbeServer();
    ProbeServer(const ProbeServer&) = delete;
    ProbeServer& operator=(const ProbeServer&) = delete;

    pid_t pid() const { return pid_; }
    std::uintmax_t logBytes() const;
    std::string log() const;
    long peakRssKib() const;

  private:
    std::string dir_, log_;
    pid_t pid_ = -1;
};

}  // namespace pochta::bench
