// pochta-test-relay: the loopback relay of support/loopback_relay.h as a
// program, to try the client by hand over something like a real network:
//   pochta-test-relay --listen 127.0.0.131 --server 127.0.0.130
//                     [--piece BYTES] [--pause MS] [--cut SCH,AUS,IUS] [--cut-pause MS]
// Put the --listen address in Mail.ini. Runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>

#include "support/loopback_relay.h"

namespace {

const char* const kUsage =
    "Usage: pochta-test-relay --listen ADDR --server ADDR [--piece BYTES] [--pause MS]\n"
    "                         [--cut CODE,CODE...] [--cut-pause MS]\n"
    "Forwards TCP port 12345 from ADDR to the server's ADDR: the client's bytes as they\n"
    "come, each server reply in pieces of BYTES (default 1448) MS apart (default 10);\n"
    "replies beginning with a listed code are cut in two, the halves --cut-pause apart\n"
    "(default 300 ms).\n";

}  // namespace

int main(int argc, char** argv) {
    pochta::testing::RelayOptions options;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (i + 1 >= argc)
                throw std::invalid_argument(arg);
            const std::string value = argv[++i];
            if (arg == "--listen") {
                options.listen = value;
            } else if (arg == "--server") {
                options.server = value;
            } else if (arg == "--piece") {
                options.pieceBytes = std::stoul(value);
            } else if (arg == "--pause") {
                options.pause = std::chrono::milliseconds(std::stol(value));
            } else if (arg == "--cut-pause") {
                options.cutPause = std::chrono::milliseconds(std::stol(value));
            } else if (arg == "--cut") {
                std::istringstream codes(value);
                for (std::string code; std::getline(codes, code, ',');)
                    options.cutCodes.push_back(code);
            } else {
                throw std::invalid_argument(arg);
            }
        }
        if (options.listen.empty() || options.server.empty())
            throw std::invalid_argument("--listen and --server");
    } catch (const std::exception&) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // Blocked here, so the relay's thread inherits the mask and sigwait
    // below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        pochta::testing::LoopbackRelay relay(options);
        std::fprintf(stderr, "relay listening on %s:12345, server %s:12345\n",
                     options.listen.c_str(), options.server.c_str());
        int signal = 0;
        sigwait(&stop, &signal);
        const pochta::testing::RelayCounts counts = relay.counts();
        std::fprintf(stderr, "relay: %zu replies in %zu pieces (at most %zu), %zu cut\n",
                     counts.replies, counts.pieces, counts.mostPieces, counts.cuts);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pochta-test-relay: %s\n", error.what());
        return 1;
    }
    return 0;
}
