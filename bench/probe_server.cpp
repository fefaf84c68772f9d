#include "probe_server.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/tcp_client.h"

namespace pochta::bench {

ProbeServer::ProbeServer(const std::string& binary, const std::string& address,
                         std::vector<std::string> extra) {
    char pattern[] = "/tmp/pochta-probe-XXXXXX";
    dir_ = mkdtemp(pattern);
    log_ = dir_ + "/server.log";
    std::vector<std::string> args{binary, "--listen", address, "--db", dir_ + "/p.db"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
        const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 2);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    for (int i = 0; i < 200; ++i) {
        try {
            server::testing::TcpClient probe(address, "127.3.255.1");
            return;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    std::fprintf(stderr, "probe: the server did not start\n");
    std::exit(1);
}

ProbeServer::~ProbeServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(dir_);
}

std::uintmax_t ProbeServer::logBytes() const {
    return std::filesystem::file_size(log_);
}

std::string ProbeServer::log() const {
    std::ifstream in(log_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

long ProbeServer::peakRssKib() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

}  // namespace pochta::bench
