/*
 * Keeps this server's part of the shared room in PostgreSQL on three connections: tickets_ and
 * reads_ serve other threads under their own mutexes, and writes_ belongs to the room's thread.
 * The loop thread only appends to queue_ and announcements_ under mutex_ and signals wake_. run()
 * drains them, mirrors the changes into sessions_, writes each batch in a transaction and sends
 * the announcements. Between batches it renews the lease, rebuilds the rows after a failure, and
 * deletes dead servers, old tickets and old sign-ups.
 */
#include "server/store/postgres/postgres_shared_room.h"

#include <random>
#include <utility>

#include "server/base/limits.h"

namespace pochta::server {
namespace {

// Lease lengths go to SQL as fractional seconds: 3000 ms becomes "3.000000", cast to double
// precision there.
std::string seconds(std::chrono::milliseconds d) {
    return std::to_string(static_cast<double>(d.count()) / 1000.0);
}

std::string number(std::uint64_t n) {
    return std::to_string(n);
}

// A positive 63-bit id, new at each start: two servers never share one.
std::int64_t newInstanceId() {
    std::random_device random;
    std::uint64_t id = 0;
    // Each round shifts in 16 random bits, so four rounds fill all 64; the top bit is then cleared
    // to fit a positive int64, and zero becomes 1.
    for (int i = 0; i < 4; ++i)
        id = (id << 16) ^ (random() & 0xFFFF);
    id &= 0x7FFFFFFFFFFFFFFFull;
    return static_cast<std::int64_t>(id == 0 ? 1 : id);
}

constexpr char kNotify[] = "SELECT pg_notify($1, $2)";

// The join time travels as microseconds in text and is divided by 1000000 into seconds for
// to_timestamp; a row already present for that instance and session is left unchanged.
constexpr char kInsertSession[] =
    "INSERT INTO chat_sessions(instance, session, nick, nick_key, joined)"
    " VALUES ($1, $2, $3, $4, to_timestamp($5::double precision / 1000000))"
    " ON CONFLICT DO NOTHING";

// The join time is this server's clock when the session joined, not the
// time its row was written: the rows of one batch keep their order, and a
// row written again keeps its time.
std::string now() {
    return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
}

}  // namespace

PostgresSharedRoom::PostgresSharedRoom(const std::string& uri, std::string name, Post toLoop,
                                       std::function<void(std::string)> report, Leases leases)
    : id_(newInstanceId()),
      name_(std::move(name)),
      toLoop_(std::move(toLoop)),
      report_(std::move(report)),
      leases_(leases),
      tickets_(uri),
      reads_(uri),
      writes_(uri) {
    if (!enter())
        throw StoreError("cannot enter the shared room: " + writes_.lastError());
    thread_ = std::thread([this] { run(); });
}

PostgresSharedRoom::PostgresSharedRoom(const std::string& uri, std::string name, Post toLoop,
                                       std::function<void(std::string)> report)
    : PostgresSharedRoom(uri, std::move(name), std::move(toLoop), std::move(report), Leases{}) {}

PostgresSharedRoom::~PostgresSharedRoom() {
    stop();
}

void PostgresSharedRoom::stop(bool leave) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
    }
    wake_.notify_one();
    // Joining waits for run() to handle the batch it drained last, so the joins and leaves queued
    // before stop() are dealt with before the row is deleted.
    thread_.join();
    // The others are notified only when the row was deleted; its sessions go with it.
    if (leave && writes_.run("DELETE FROM instances WHERE id = $1", {number(id_)}).ok())
        writes_.run(kNotify, {kChangeChannel, kSessionsNotice});
}

void PostgresSharedRoom::joined(std::uint64_t session, const std::u16string& nick,
                                const std::u16string& nickKey, std::function<void()> done) {
    {
        std::lock_guard lock(mutex_);
        // The join time is read here on the caller's thread, not when the batch is written.
        queue_.push_back({session, nick, nickKey, now(), std::move(done)});
    }
    wake_.notify_one();
}

void PostgresSharedRoom::left(std::uint64_t session) {
    {
        std::lock_guard lock(mutex_);
        // An empty nick is how run() and write() tell a leave from a join.
        queue_.push_back({session, {}, {}, {}, {}});
    }
    wake_.notify_one();
}

void PostgresSharedRoom::announce(std::string payload) {
    {
        std::lock_guard lock(mutex_);
        announcements_.push_back(std::move(payload));
    }
    wake_.notify_one();
}

bool PostgresSharedRoom::issueTicket(std::u16string_view nickKey, const std::string& address) {
    const std::vector<std::string> params{postgresText(nickKey), address};
    std::lock_guard lock(ticketsMutex_);
    // Only the insert decides the result; a failed prune leaves extra tickets, but the new one
    // still counts as issued.
    if (!tickets_.run("INSERT INTO login_tickets(nick_key, address) VALUES ($1, $2)", params).ok())
        return false;
    // The oldest beyond the bound go, as in memory.
    const std::string prune =
        "DELETE FROM login_tickets WHERE nick_key = $1 AND address = $2 AND id NOT IN"
        " (SELECT id FROM login_tickets WHERE nick_key = $1 AND address = $2"
        "  ORDER BY id DESC LIMIT " +
        std::to_string(kMaxTicketsPerKey) + ")";
    // The subquery keeps the kMaxTicketsPerKey highest ids of this nick and address; the lower
    // ids, issued earlier, are deleted.
    tickets_.run(prune.c_str(), params);
    return true;
}

SharedRoom::Redeemed PostgresSharedRoom::redeemTicket(std::u16string_view nickKey,
                                                      const std::string& address) {
    const std::string lifetime =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kTicketLifetime).count());
    std::lock_guard lock(ticketsMutex_);
    // One ticket, once: of two servers redeeming at once, one deletes it.
    const PostgresStore::Result r = tickets_.run(
        "DELETE FROM login_tickets WHERE id = (SELECT id FROM login_tickets"
        " WHERE nick_key = $1 AND address = $2"
        " AND issued > clock_timestamp() - make_interval(secs => $3::integer)"
        " ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED) RETURNING id",
        {postgresText(nickKey), address, lifetime});
    if (!r.ok())
        return Redeemed::Failed;
    // Failed means the database did not answer; No means it answered, but no unexpired ticket was
    // left for this nick and address.
    return r.rows() == 1 ? Redeemed::Yes : Redeemed::No;
}

std::optional<bool> PostgresSharedRoom::takeSignUp(const std::string& address,
                                                   std::size_t perMinute) {
    std::lock_guard lock(ticketsMutex_);
    // The count and the insert are one statement: with perMinute 3 and three sign-ups in the last
    // minute, 3 < 3 fails, nothing is inserted, no row comes back, and the answer is false.
    const PostgresStore::Result r = tickets_.run(
        "INSERT INTO sign_ups(address) SELECT $1 WHERE (SELECT count(*) FROM sign_ups"
        " WHERE address = $1 AND at > clock_timestamp() - interval '1 minute') < $2::bigint"
        " RETURNING 1",
        {address, std::to_string(perMinute)});
    if (!r.ok())
        return std::nullopt;
    return r.rows() == 1;
}

std::optional<std::vector<std::u16string>> PostgresSharedRoom::activeNicks() {
    std::lock_guard lock(readsMutex_);
    // DISTINCT ON keeps, per nick_key, the first row in joined, instance, session order, which is
    // the earliest session, and the outer query orders those rows the same way; sessions under an
    // expired lease are left out even before their rows are deleted.
    const PostgresStore::Result r = reads_.run(
        "SELECT nick FROM (SELECT DISTINCT ON (s.nick_key) s.nick, s.joined, s.instance, s.session"
        " FROM chat_sessions s JOIN instances i ON i.id = s.instance"
        " WHERE i.lease_until > clock_timestamp()"
        " ORDER BY s.nick_key, s.joined, s.instance, s.session) f"
        " ORDER BY joined, instance, session");
    if (!r.ok())
        return std::nullopt;
    std::vector<std::u16string> nicks;
    nicks.reserve(static_cast<std::size_t>(r.rows()));
    for (int row = 0; row < r.rows(); ++row)
        nicks.push_back(r.utf16(row, 0));
    return nicks;
}

void PostgresSharedRoom::run() {
    auto nextRenewal = std::chrono::steady_clock::now() + leases_.renewal;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_until(lock, nextRenewal,
                         [&] { return stopping_ || !queue_.empty() || !announcements_.empty(); });
        std::vector<Change> changes = std::exchange(queue_, {});
        std::vector<std::string> announcements = std::exchange(announcements_, {});
        const bool stopping = stopping_;
        // The lock is released before any database work, so the loop thread can keep queueing
        // while a batch is written.
        lock.unlock();
        if (!changes.empty()) {
            // sessions_ follows every change even when the write fails, so that resync() can later
            // rebuild the rows from it.
            for (const Change& c : changes) {
                if (c.nick.empty())
                    sessions_.erase(c.session);
                else
                    sessions_[c.session] = {c.nick, c.nickKey, c.joined};
            }
            // While stale_ is set no batch is written, and the next renewal replaces every row
            // through resync(); either way each done callback is posted.
            if (!stale_ && !write(changes))
                stale_ = true;
            for (Change& c : changes) {
                if (c.done)
                    toLoop_(std::move(c.done));
            }
        }
        // The announcements go after this round's changes, which keeps the order that announce()
        // promises; a failure is reported when report_ is set and is not retried.
        for (const std::string& payload : announcements) {
            if (!writes_.run("SELECT pg_notify($1, $2)", {kChangeChannel, payload}).ok() && report_)
                report_("shared room: an operator's change not told to the other servers (" +
                        writes_.lastError() + ")");
        }
        if (stopping)
            return;
        // Waking early for work does not renew; the lease is renewed only once its time is due.
        if (std::chrono::steady_clock::now() >= nextRenewal) {
            renew();
            nextRenewal = std::chrono::steady_clock::now() + leases_.renewal;
        }
        lock.lock();
    }
}

// One batch of joins and leaves in one transaction, with its notification.
bool PostgresSharedRoom::write(const std::vector<Change>& changes) {
    // The notification is sent inside the transaction, so PostgreSQL delivers it only if the
    // commit succeeds.
    if (!writes_.run("BEGIN").ok())
        return false;
    bool ok = true;
    for (const Change& c : changes) {
        if (c.nick.empty()) {
            ok = writes_
                     .run("DELETE FROM chat_sessions WHERE instance = $1 AND session = $2",
                          {number(id_), number(c.session)})
                     .ok();
        } else {
            ok = writes_
                     .run(kInsertSession, {number(id_), number(c.session), postgresText(c.nick),
                                           postgresText(c.nickKey), c.joined})
                     .ok();
        }
        if (!ok)
            break;
    }
    if (ok && writes_.run(kNotify, {kChangeChannel, kSessionsNotice}).ok() &&
        writes_.run("COMMIT").ok())
        return true;
    writes_.run("ROLLBACK");
    return false;
}

// This server's row and every session it holds, as they are now.
bool PostgresSharedRoom::resync() {
    // Deletes every row of this instance and inserts one again for each entry of sessions_, with
    // its stored join time, in one transaction.
    if (!writes_.run("BEGIN").ok())
        return false;
    bool ok = writes_.run("DELETE FROM chat_sessions WHERE instance = $1", {number(id_)}).ok();
    for (auto it = sessions_.begin(); ok && it != sessions_.end(); ++it) {
        const Held& held = it->second;
        ok = writes_
                 .run(kInsertSession, {number(id_), number(it->first), postgresText(held.nick),
                                       postgresText(held.nickKey), held.joined})
                 .ok();
    }
    if (ok && writes_.run(kNotify, {kChangeChannel, kSessionsNotice}).ok() &&
        writes_.run("COMMIT").ok())
        return true;
    writes_.run("ROLLBACK");
    return false;
}

bool PostgresSharedRoom::enter() {
    // An upsert: a new id inserts the row, and an id whose row still exists only gets its
    // lease_until replaced.
    return writes_
        .run(
            "INSERT INTO instances(id, name, lease_until)"
            " VALUES ($1, $2, clock_timestamp() + make_interval(secs => $3::double precision))"
            " ON CONFLICT (id) DO UPDATE SET lease_until = EXCLUDED.lease_until",
            {number(id_), name_, seconds(leases_.lease)})
        .ok();
}

void PostgresSharedRoom::renew() {
    const PostgresStore::Result renewed = writes_.run(
        "UPDATE instances SET lease_until = clock_timestamp() +"
        " make_interval(secs => $2::double precision) WHERE id = $1",
        {number(id_), seconds(leases_.lease)});
    bool ok = renewed.ok();
    // A successful update that touched no row means another server deleted this one's row and,
    // with it, its sessions.
    if (ok && renewed.affected() == 0) {
        // The others took this server for dead: it enters again.
        ok = enter();
        // This is set even when enter() fails, so the sessions are rebuilt once the lease holds
        // again.
        stale_ = true;
        if (ok && report_)
            report_("shared room: the lease had run out; entered again with " +
                    std::to_string(sessions_.size()) + " chat sessions");
    }
    if (ok && stale_) {
        ok = resync();
        stale_ = !ok;
    }
    if (ok) {
        // The servers whose lease ran out, with their sessions; and tickets
        // past their time.
        const PostgresStore::Result gone =
            writes_.run("DELETE FROM instances WHERE lease_until < clock_timestamp()");
        if (gone.ok() && gone.affected() > 0) {
            writes_.run(kNotify, {kChangeChannel, kSessionsNotice});
            if (report_)
                report_("shared room: " + std::to_string(gone.affected()) +
                        " server(s) without a lease removed with their chat sessions");
        }
        const std::string expired =
            "DELETE FROM login_tickets WHERE issued < clock_timestamp() - make_interval(secs => " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(kTicketLifetime).count()) +
            ")";
        // The cleanup results are ignored; the same deletes run again at the next renewal.
        writes_.run(expired.c_str());
        writes_.run("DELETE FROM sign_ups WHERE at < clock_timestamp() - interval '1 minute'");
    }
    // Only a change between held and lost is reported, so a long outage gives one line and its end
    // another.
    if (ok != leaseOk_ && report_) {
        report_(ok ? std::string("shared room: lease renewed again")
                   : "shared room: lease not renewed (" + writes_.lastError() + ")");
    }
    leaseOk_ = ok;
}

}  // namespace pochta::server
