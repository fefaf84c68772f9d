// pochta-server: the companion server of the Pochta client. Parses the
// command line, opens the store (once for the writer thread, once for the
// loop's reads), reads the TLS certificate if one is given, listens on
// ADDR:12345 and runs one loop until SIGINT or SIGTERM; then commits what
// waits to be written. SIGHUP reads the TLS certificate and key again.
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <csignal>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>

#include "server/base/options.h"
#include "server/net/change_listener.h"
#include "server/net/control_socket.h"
#include "server/net/listener.h"
#include "server/net/push_scheduler.h"
#include "server/net/tls_context.h"
#include "server/room/store_errors.h"
#include "server/store/postgres/postgres_account_status.h"
#include "server/store/postgres/postgres_identity.h"
#include "server/store/postgres/postgres_shared_room.h"
#include "server/store/postgres/postgres_store.h"
#include "server/store/sqlite/sqlite_account_status.h"
#include "server/store/sqlite/sqlite_identity.h"
#include "server/store/sqlite/sqlite_store.h"
#include "server/store/store.h"
#include "server/store/store_reader_pool.h"
#include "server/store/store_writer_thread.h"

using namespace pochta::server;

namespace {

// Writes the log's summaries every interval, so that an address that went
// quiet still gets its summary line; and the store errors' every second, so
// that each comes within a second of the end of its period.
void flushLogEvery(asio::steady_timer& timer, Log& log, StoreErrors& storeErrors,
                   std::chrono::seconds sinceLog = {}) {
    timer.expires_after(std::chrono::seconds(1));
    timer.async_wait([&timer, &log, &storeErrors, sinceLog](asio::error_code ec) {
        if (ec)
            return;
        std::chrono::seconds next = sinceLog + std::chrono::seconds(1);
        if (next >= kLogInterval) {
            log.flush();
            next = {};
        }
        storeErrors.flush();
        flushLogEvery(timer, log, storeErrors, next);
    });
}

// On every SIGHUP: the certificate and key are read again for the next TLS
// connections; a pair that cannot be read or does not match keeps the old.
void reloadOnHangUp(asio::signal_set& hangUp, TlsContext* tls, Log& log) {
    hangUp.async_wait([&hangUp, tls, &log](asio::error_code ec, int) {
        if (ec)
            return;
        if (tls == nullptr) {
            log.line("SIGHUP: no TLS certificate to reload");
        } else {
            try {
                tls->reload();
                log.line("SIGHUP: reloaded the " + describe(tls->certificate()));
            } catch (const std::exception& e) {
                log.line(std::string("SIGHUP: kept the ") + describe(tls->certificate()) + ": " +
                         e.what());
            }
        }
        reloadOnHangUp(hangUp, tls, log);
    });
}

int run(const Options& options) {
    const Limits& limits = options.limits;
    const SteadyClock clock;
    Log log(std::cerr, clock, limits.logLinesPerAddress, limits.logLinesInAll);
    // First, so that a certificate that cannot be read stops the start
    // before the store is touched.
    std::unique_ptr<TlsContext> tls;
    if (!options.tlsCertificate.empty())
        tls = std::make_unique<TlsContext>(options.tlsCertificate, options.tlsKey);
    asio::io_context loop(1);
    const StoreReaderPool::Post toLoop = [&loop](std::function<void()> f) {
        asio::post(loop, std::move(f));
    };
    // The writer's store first: it brings an older file up to date, or makes
    // the tables in an empty database.
    const bool shared = isPostgresUri(options.db);
    // Among several servers: this one's part of the room (its lease, its chat
    // sessions, the login tickets). Made first, so that it outlives every
    // thread that uses it; its lease lines reach the log on the loop.
    std::unique_ptr<Store> writes;
    std::unique_ptr<PostgresSharedRoom> room;
    std::unique_ptr<Store> reads;
    std::unique_ptr<StoreReader> reader;
    StoreReaderPool* pool = nullptr;
    // The database this server serves, read from its own connection, so
    // that the control socket takes only changes made there.
    DatabaseIdentity served;
    if (shared) {
        auto postgres = std::make_unique<PostgresStore>(options.db);
        served = postgresIdentity(*postgres, options.db);
        writes = std::move(postgres);
        room = std::make_unique<PostgresSharedRoom>(
            options.db, options.listen + " pid " + std::to_string(::getpid()), toLoop,
            [&toLoop, &log](std::string text) {
                toLoop([&log, text = std::move(text)] { log.line(text); });
            });
        std::vector<std::unique_ptr<Store>> connections;
        for (std::size_t i = 0; i < limits.dbThreads; ++i)
            connections.push_back(std::make_unique<PostgresStore>(options.db));
        auto threads = std::make_unique<StoreReaderPool>(std::move(connections), toLoop);
        pool = threads.get();
        reader = std::move(threads);
    } else {
        auto sqlite = std::make_unique<SqliteStore>(options.db);
        served = sqliteIdentity(sqlite->handle(), options.db);
        writes = std::move(sqlite);
        reads = std::make_unique<SqliteStore>(options.db);
        reader = std::make_unique<InlineStoreReader>(*reads);
    }
    const PasswordHasher hasher(options.weakPasswordHash ? PasswordHasher::Cost::Minimal
                                                         : PasswordHasher::Cost::Interactive,
                                options.testCheckDelay);
    StoreWriterThread writer(*writes, toLoop, options.testSyncDelay);
    std::unique_ptr<AccountStatus> accounts;
    if (shared)
        accounts = std::make_unique<PostgresAccountStatus>(options.db);
    else
        accounts = std::make_unique<SqliteAccountStatus>(options.db);
    RequestHandler handler(*reader, writer, hasher, clock, log, *accounts, limits);
    if (!options.push)
        log.line("no pushes: new lines and users reach the clients by their polls only");
    if (options.requireTls)
        handler.requireTls();

    CheckRunner checks(loop, clock, {limits.checksPerAddress, limits.checksQueued},
                       limits.hashThreads);
    const SessionSettings settings{options.replyGap ? kReplyGap : std::chrono::milliseconds(0),
                                   limits.loginIdle,
                                   limits.chatIdle,
                                   limits.sendBufferBytes,
                                   limits.sendStall,
                                   options.proxyProtocol,
                                   SessionSettings{}.proxyHeaderWait,
                                   tls.get()};
    Listener listener(loop, {asio::ip::make_address(options.listen), kPort}, handler, checks, log,
                      settings,
                      {limits.connections, limits.connectionsPerAddress, limits.loginLinks,
                       limits.loginLinkGrace});
    if (room)
        handler.shareRoom(*room);
    handler.setCloser(
        [&listener](std::uint64_t id, std::string_view reason) { listener.close(id, reason); });
    // New lines and users reach every chat session as they happen, within
    // the budget; the polls go on beside.
    std::unique_ptr<PushScheduler> pushes;
    if (options.push) {
        pushes = std::make_unique<PushScheduler>(
            loop, handler, listener, log, PushScheduler::Settings{limits.pushBytesPerSecond});
        handler.setOnChange([&pushes](ReplyCache::Slot slot) { pushes->changed(slot); });
    }
    asio::steady_timer logTimer(loop);
    flushLogEvery(logTimer, log, handler.storeErrors());

    ControlCommands commands(
        handler, log, clock,
        [] {
            return static_cast<std::int64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count());
        },
        served);
    if (served.key.empty())
        log.line("WARNING: the control socket will refuse pochtactl's changes: " + served.shown());
    // What any server changed (lines, joins and leaves, the operator's
    // changes) drops this one's kept replies; a line's notice also tells
    // when this server learned of it; sessions an operator ended through any
    // server end here too.
    std::unique_ptr<ChangeListener> changes;
    if (shared) {
        commands.setAnnounce([&room](std::string payload) { room->announce(std::move(payload)); });
        changes = std::make_unique<ChangeListener>(
            loop, options.db, log, [&commands, &handler](std::string_view payload) {
                if (const std::optional<std::int64_t> line = lineNoticeId(payload))
                    handler.lineCommitted(*line);
                else if (payload == kSessionsNotice)
                    handler.sessionsChanged();
                else
                    commands.announced(payload);
            });
    }
    std::unique_ptr<ControlSocket> control;
    if (!options.control.empty())
        control = std::make_unique<ControlSocket>(loop, options.control, commands, log);

    asio::signal_set signals(loop, SIGINT, SIGTERM);
    signals.async_wait([&](asio::error_code ec, int signal) {
        if (ec)
            return;
        log.line(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
        listener.stop();
        if (pushes)
            pushes->stop();
        if (changes)
            changes->stop();
        if (control)
            control->stop();
        loop.stop();
    });
    // Installed with or without TLS: a stray SIGHUP must not end the server.
    asio::signal_set hangUp(loop, SIGHUP);
    reloadOnHangUp(hangUp, tls.get(), log);
    if (options.proxyProtocol)
        log.line("expecting a PROXY header on every connection");
    if (tls) {
        log.line("serving TLS beside plain: " + describe(tls->certificate()));
        if (tls->certificate().expired)
            log.line("WARNING: the TLS certificate has expired: clients that verify it refuse it");
    }
    if (!options.push)
        log.line("no pushes: new lines and users reach the clients by their polls only");
    if (options.requireTls)
        log.line("logins, sign-ups and chat links over TLS only");
    if (options.weakPasswordHash)
        log.line("WARNING: weak password hashing (tests only)");
    if (options.testSyncDelay.count() > 0)
        log.line("WARNING: every commit waits " + std::to_string(options.testSyncDelay.count()) +
                 " ms (tests only)");
    if (shared) {
        log.line("store: PostgreSQL, " + std::to_string(limits.dbThreads) +
                 " reading threads, in the room as instance " + std::to_string(room->instanceId()));
    }
    listener.start();
    if (changes)
        changes->start();
    if (control)
        control->start();
    loop.run();
    handler.setOnChange({});  // the scheduler goes before the handler
    if (pool != nullptr)
        pool->stop();  // its reads use the account status and the handler's captures
    checks.stop();     // a sign-up in progress waits for the writer: stop this first
    writer.stop();
    if (room)
        room->stop();  // its sessions leave every server's list at once
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const ParsedOptions parsed = parseOptions({argv + 1, argv + argc});
    if (const auto* shown = std::get_if<ShowHelp>(&parsed)) {
        std::cout << shown->text;
        return 0;
    }
    if (const auto* error = std::get_if<OptionError>(&parsed)) {
        std::cerr << "pochta-server: " << error->message << "\n\n" << helpText();
        return 2;
    }
    const Options& options = std::get<Options>(parsed);
    try {
        return run(options);
    } catch (const std::exception& e) {
        // libpq quotes a URI it cannot parse, password and all.
        std::cerr << "pochta-server: " << withoutPassword(e.what(), options.db) << '\n';
        return 1;
    }
}
