// pochta-server: the companion server of the Pochta client. Parses the
// command line, opens the store, listens on ADDR:12345 and runs one loop
// until SIGINT or SIGTERM.
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <csignal>
#include <exception>
#include <iostream>

#include "server/listener.h"
#include "server/options.h"
#include "server/store.h"

using namespace pochta::server;

namespace {

// Writes the log's summaries every interval, so that an address that went
// quiet still gets its summary line.
void flushLogEvery(asio::steady_timer& timer, Log& log) {
    timer.expires_after(kLogInterval);
    // The lambda captures references, so the timer and the log must outlive any pending wait.
    timer.async_wait([&timer, &log](asio::error_code ec) {
        // A cancelled or failed wait ends the chain without re-arming.
        if (ec)
            return;
        log.flush();
        flushLogEvery(timer, log);
    });
}

int run(const Options& options) {
    const Limits& limits = options.limits;
    const SteadyClock clock;
    Log log(std::cerr, clock, limits.logLinesPerAddress);
    Store store(options.db);
    const PasswordHasher hasher(options.weakPasswordHash ? PasswordHasher::Cost::Minimal
                                                         : PasswordHasher::Cost::Interactive,
                                options.testCheckDelay);
    RequestHandler handler(store, hasher, clock, log, limits);

    // The concurrency hint of 1 tells Asio that a single thread runs this loop, as every
    // loop-thread-only class here expects.
    asio::io_context loop(1);
    CheckRunner checks(loop, clock, {limits.checksPerAddress, limits.checksQueued},
                       limits.hashThreads);
    const SessionSettings settings{options.replyGap ? kReplyGap : std::chrono::milliseconds(0),
                                   limits.loginIdle, limits.chatIdle, limits.sendBufferBytes,
                                   limits.sendStall};
    Listener listener(loop, {asio::ip::make_address(options.listen), kPort}, handler, checks, log,
                      settings,
                      {limits.connections, limits.connectionsPerAddress, limits.loginLinks});
    // The handler closes a connection by id through this callback into the listener.
    handler.setCloser(
        [&listener](std::uint64_t id, std::string_view reason) { listener.close(id, reason); });
    asio::steady_timer logTimer(loop);
    flushLogEvery(logTimer, log);

    asio::signal_set signals(loop, SIGINT, SIGTERM);
    // Armed once: after the listener and the loop stop, loop.run() returns and the checks are
    // stopped before run() exits.
    signals.async_wait([&](asio::error_code ec, int signal) {
        if (ec)
            return;
        log.line(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
        listener.stop();
        loop.stop();
    });
    if (options.weakPasswordHash)
        log.line("WARNING: weak password hashing (tests only)");
    listener.start();
    loop.run();
    // Reached only once loop.run() has returned, so no loop handler can still be running.
    checks.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // argv[0] is skipped; the options come from the remaining arguments.
    const ParsedOptions parsed = parseOptions({argv + 1, argv + argc});
    if (std::holds_alternative<ShowHelp>(parsed)) {
        std::cout << helpText();
        return 0;
    }
    if (const auto* error = std::get_if<OptionError>(&parsed)) {
        std::cerr << "pochta-server: " << error->message << "\n\n" << helpText();
        // Exit status: 0 for help or a clean stop, 2 for a bad command line, and 1 for an
        // exception from run(), such as a failure to bind.
        return 2;
    }
    try {
        return run(std::get<Options>(parsed));
    } catch (const std::exception& e) {
        std::cerr << "pochta-server: " << e.what() << '\n';
        return 1;
    }
}
