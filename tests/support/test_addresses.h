// Every loopback address the tests use, in one table: the port is always
// 12345, so each test that starts a server (pochta-server, PostgreSQL,
// haproxy, a listener of its own) or binds its peers to a source address
// takes addresses of its own. ctest runs the test programs in parallel, and
// the tests within one program one after another; a test that finds its
// address taken fails at its start. Each constant names the test (the ctest
// entry and the case) that uses it. Header only, std only: every level's
// tests include it, with or without the rest of the support.
//
// Two groups. Bound (kBoundAddresses lists them): addresses something
// binds or connects to; all distinct, which a static_assert below checks.
// Text only: addresses that are only text in a test (a Mail.ini to parse, a
// scripted link's host, a default to compare); nothing binds them, so they
// may repeat a bound one's value.
//
// Outside the C++ code: server_request_handler_postgres gets its
// PostgreSQL's address (kRequestHandlerPostgres) from
// tests/server/CMakeLists.txt; the benchmarks (scripts/bench) use 127.0.0.160
// to 127.0.0.249 and never run beside the tests.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace pochta::addresses {

// --- bound -----------------------------------------------------------------

// ui_link_contract: the QTcpServer of the Qt link's contract, and an address
// where nothing listens, so a connection is refused.
inline constexpr char kLinkContractServer[] = "127.0.0.2";
inline constexpr char kLinkContractRefusing[] = "127.0.0.3";

// server_tcp_protocol, server_tcp_durability, server_tcp_limits,
// server_reply_gap: one server each.
inline constexpr char kTcpProtocol[] = "127.0.0.10";
inline constexpr char kTcpDurability[] = "127.0.0.11";
inline constexpr char kTcpLimits[] = "127.0.0.12";
inline constexpr char kReplyGap[] = "127.0.0.13";

// e2e_login_chat and e2e_sign_up_profile: the server the windows reach.
inline constexpr char kLoginChat[] = "127.0.0.41";
inline constexpr char kSignUpProfile[] = "127.0.0.70";

// server_tcp_hostile: a server per case, and the two hosts the case of the
// "LUS" from another address connects from.
inline constexpr char kHostileLus[] = "127.0.0.90";
inline constexpr char kHostileDribble[] = "127.0.0.91";
inline constexpr char kHostileThousandLinks[] = "127.0.0.92";
inline constexpr char kHostileChatFlood[] = "127.0.0.93";
inline constexpr char kHostileSql[] = "127.0.0.94";
inline constexpr char kReadOnlyDatabase[] = "127.0.0.95";  // both ReadOnlyDatabase cases
inline constexpr char kHostileKillNine[] = "127.0.0.96";
inline constexpr char kHostileAnnasHost[] = "127.0.0.100";
inline constexpr char kHostileOtherHost[] = "127.0.0.101";

// ui_link_contract: the QSslServer of the Qt link's contract over TLS.
inline constexpr char kLinkContractTls[] = "127.0.0.108";

// e2e_tls: a server per certificate, serving TLS itself: self-signed (also
// the server behind the recording relay), signed by the test's authority for
// the server's address, expired, and for another name; a server without
// TLS; the loopback relay that records the wire.
inline constexpr char kTlsPlain[] = "127.0.0.102";
inline constexpr char kTlsSelfSigned[] = "127.0.0.103";
inline constexpr char kTlsTrusted[] = "127.0.0.104";
inline constexpr char kTlsExpired[] = "127.0.0.105";
inline constexpr char kTlsOtherName[] = "127.0.0.106";
inline constexpr char kTlsRecordingRelay[] = "127.0.0.61";

// server_tcp_tls: a server per case (TLS beside plain, TLS required, the
// handshake's bounds, a reload) and one behind a balancer's PROXY headers.
inline constexpr char kTcpTls[] = "127.0.0.56";
inline constexpr char kTcpTlsRequired[] = "127.0.0.57";
inline constexpr char kTcpTlsHandshake[] = "127.0.0.58";
inline constexpr char kTcpTlsReload[] = "127.0.0.59";
inline constexpr char kTcpTlsProxy[] = "127.0.0.60";

// server_tcp_full_disk: its server (its peers come from 127.3.N.1).
inline constexpr char kTcpFullDisk[] = "127.0.0.30";

// server_tcp_push: a server per case.
inline constexpr char kTcpPush[] = "127.0.0.62";
inline constexpr char kTcpPushStalled[] = "127.0.0.63";
inline constexpr char kTcpPushOff[] = "127.0.0.64";
inline constexpr char kTcpPushBudget[] = "127.0.0.65";
inline constexpr char kTcpPushNone[] = "127.0.0.66";
inline constexpr char kTcpPushSpaced[] = "127.0.0.68";

// e2e_live_room: the server two windows share.
inline constexpr char kLiveRoom[] = "127.0.0.67";

// e2e_journey: a server per case.
inline constexpr char kJourney[] = "127.0.0.110";
inline constexpr char kJourneyKilledServer[] = "127.0.0.111";

// e2e_several_servers: two pochta-server instances, haproxy before them and
// their PostgreSQL; its two cases (haproxy relaying plain TCP, and ending
// TLS) use them one after the other.
inline constexpr char kSeveralInstance1[] = "127.0.0.120";
inline constexpr char kSeveralInstance2[] = "127.0.0.121";
inline constexpr char kSeveralBalancer[] = "127.0.0.122";
inline constexpr char kSeveralPostgres[] = "127.0.0.218";

// server_pg_fixture: its PostgreSQL. server_haproxy_fixture: haproxy and the
// test's own listener behind it.
inline constexpr char kPgFixture[] = "127.0.0.123";
inline constexpr char kHaproxyBalancer[] = "127.0.0.124";
inline constexpr char kHaproxyBackend[] = "127.0.0.125";

// e2e_relay: the server, the relay and the hosts its users log in from.
inline constexpr char kRelayServer[] = "127.0.0.130";
inline constexpr char kRelay[] = "127.0.0.131";
inline constexpr std::array<std::string_view, 8> kRelayUsers = {
    "127.0.0.132", "127.0.0.133", "127.0.0.134", "127.0.0.135",
    "127.0.0.136", "127.0.0.137", "127.0.0.138", "127.0.0.139"};

// server_tcp_attack_login: a server per case.
inline constexpr char kAttackOneAddress[] = "127.0.0.140";
inline constexpr char kAttackFortyAddresses[] = "127.0.0.141";
inline constexpr char kAttackClosedChecks[] = "127.0.0.142";
inline constexpr char kAttackWaitingCheck[] = "127.0.0.143";
inline constexpr char kAttackUnknownNick[] = "127.0.0.144";
inline constexpr char kAttackNoMemory[] = "127.0.0.145";

// server_tcp_attack_slots: a server per case.
inline constexpr char kSlotsCap[] = "127.0.0.146";
inline constexpr char kSlotsHoarded[] = "127.0.0.147";

// server_tcp_attack_chat: a server per case.
inline constexpr char kChatLogBudget[] = "127.0.0.148";
inline constexpr char kChatRefusedLus[] = "127.0.0.149";
inline constexpr char kChatReconnecting[] = "127.0.0.150";
inline constexpr char kChatThirdLink[] = "127.0.0.151";
inline constexpr char kChatPipelinedPolls[] = "127.0.0.152";
inline constexpr char kChatNeverReading[] = "127.0.0.153";
inline constexpr char kChatSignUps[] = "127.0.0.154";

// server_tcp_attack_lockout: a server per case.
inline constexpr char kLockoutGuessers[] = "127.0.0.195";
inline constexpr char kLockoutFreshAddresses[] = "127.0.0.196";
inline constexpr char kLockoutEviction[] = "127.0.0.197";

// server_tcp_attack_room: its server.
inline constexpr char kAttackRoom[] = "127.0.0.155";

// server_tcp_data_text and server_tcp_data_limits: a server per case.
inline constexpr char kTextLookAlike[] = "127.0.0.170";
inline constexpr char kTextOldFile[] = "127.0.0.171";
inline constexpr char kTextControlCharacters[] = "127.0.0.172";
inline constexpr char kLimitsOneAccount[] = "127.0.0.173";
inline constexpr char kLimitsOneAddress[] = "127.0.0.174";
inline constexpr char kLimitsSlowDisk[] = "127.0.0.175";

// server_tcp_ctl_*: the server pochtactl tells (ctl_errors: and a second
// one); ctl_accounts: on SQLite, and on PostgreSQL with its cluster.
inline constexpr char kCtlAccounts[] = "127.0.0.190";
inline constexpr char kCtlSessions[] = "127.0.0.191";
inline constexpr char kCtlBackup[] = "127.0.0.192";
inline constexpr char kCtlErrors[] = "127.0.0.193";
inline constexpr char kCtlErrorsSecond[] = "127.0.0.194";
inline constexpr char kCtlAccountsOnPostgres[] = "127.0.0.220";
inline constexpr char kCtlAccountsPostgres[] = "127.0.0.221";

// server_tcp_proxy: the server behind the balancer, and the test's peers.
inline constexpr char kProxyServer[] = "127.0.0.210";
inline constexpr char kProxyPeers[] = "127.0.0.211";

// server_store_contract: its PostgreSQL.
inline constexpr char kStoreContractPostgres[] = "127.0.0.212";

// server_tcp_postgres: the server, its PostgreSQL and a second server.
inline constexpr char kTcpPostgres[] = "127.0.0.213";
inline constexpr char kTcpPostgresCluster[] = "127.0.0.214";
inline constexpr char kTcpPostgresSecond[] = "127.0.0.215";

// server_request_handler_postgres (set in tests/server/CMakeLists.txt).
inline constexpr char kRequestHandlerPostgres[] = "127.0.0.216";

// server_shared_room, server_ctl_migrate: their PostgreSQL.
inline constexpr char kSharedRoomPostgres[] = "127.0.0.217";
inline constexpr char kCtlMigratePostgres[] = "127.0.0.219";

// server_ctl_migrate: the servers whose database is a migration's target,
// on PostgreSQL and on SQLite.
inline constexpr char kCtlMigrateServer[] = "127.0.0.78";
inline constexpr char kCtlMigrateSqliteServer[] = "127.0.0.79";

// server_ctl_stores: its PostgreSQL, and an address where none listens.
inline constexpr char kCtlStoresPostgres[] = "127.0.0.222";
inline constexpr char kCtlStoresNoPostgres[] = "127.0.0.223";

inline constexpr std::string_view kBoundAddresses[] = {
    kLinkContractServer,
    kLinkContractRefusing,
    kTcpProtocol,
    kTcpDurability,
    kTcpLimits,
    kReplyGap,
    kLoginChat,
    kSignUpProfile,
    kHostileLus,
    kHostileDribble,
    kHostileThousandLinks,
    kHostileChatFlood,
    kHostileSql,
    kReadOnlyDatabase,
    kHostileKillNine,
    kHostileAnnasHost,
    kHostileOtherHost,
    kLinkContractTls,
    kTlsPlain,
    kTlsSelfSigned,
    kTlsTrusted,
    kTlsExpired,
    kTlsOtherName,
    kTlsRecordingRelay,
    kTcpTls,
    kTcpTlsRequired,
    kTcpTlsHandshake,
    kTcpTlsReload,
    kTcpTlsProxy,
    kTcpFullDisk,
    kTcpPush,
    kTcpPushStalled,
    kTcpPushOff,
    kTcpPushBudget,
    kTcpPushNone,
    kTcpPushSpaced,
    kLiveRoom,
    kJourney,
    kJourneyKilledServer,
    kSeveralInstance1,
    kSeveralInstance2,
    kSeveralBalancer,
    kSeveralPostgres,
    kPgFixture,
    kHaproxyBalancer,
    kHaproxyBackend,
    kRelayServer,
    kRelay,
    kRelayUsers[0],
    kRelayUsers[1],
    kRelayUsers[2],
    kRelayUsers[3],
    kRelayUsers[4],
    kRelayUsers[5],
    kRelayUsers[6],
    kRelayUsers[7],
    kAttackOneAddress,
    kAttackFortyAddresses,
    kAttackClosedChecks,
    kAttackWaitingCheck,
    kAttackUnknownNick,
    kAttackNoMemory,
    kSlotsCap,
    kSlotsHoarded,
    kChatLogBudget,
    kChatRefusedLus,
    kChatReconnecting,
    kChatThirdLink,
    kChatPipelinedPolls,
    kChatNeverReading,
    kChatSignUps,
    kLockoutGuessers,
    kLockoutFreshAddresses,
    kLockoutEviction,
    kAttackRoom,
    kTextLookAlike,
    kTextOldFile,
    kTextControlCharacters,
    kLimitsOneAccount,
    kLimitsOneAddress,
    kLimitsSlowDisk,
    kCtlAccounts,
    kCtlSessions,
    kCtlBackup,
    kCtlErrors,
    kCtlErrorsSecond,
    kCtlAccountsOnPostgres,
    kCtlAccountsPostgres,
    kProxyServer,
    kProxyPeers,
    kStoreContractPostgres,
    kTcpPostgres,
    kTcpPostgresCluster,
    kTcpPostgresSecond,
    kRequestHandlerPostgres,
    kSharedRoomPostgres,
    kCtlMigratePostgres,
    kCtlMigrateServer,
    kCtlMigrateSqliteServer,
    kCtlStoresPostgres,
    kCtlStoresNoPostgres,
};

// --- text only -------------------------------------------------------------

// The programs' default address (pochta-server's --listen, the client's
// Mail.ini): unit_server_options, unit_mail_ini, package_debs compare with it.
inline constexpr char kDefault[] = "127.0.0.1";
// unit_mail_ini: a host with a port to parse.
inline constexpr char kMailIniHost[] = "127.0.0.5";
// ui_frm_main, ui_frm_mail: the scripted link's host.
inline constexpr char kScriptedMain[] = "127.0.0.40";
// ui_sign_up, ui_profile_windows, ui_profile_requests: the scripted host.
inline constexpr char kScriptedProfile[] = "127.0.0.70";
// ui_reply_pieces: the scripted host.
inline constexpr char kScriptedReplyPieces[] = "127.0.0.71";
// ui_hostile_server: the scripted host.
inline constexpr char kScriptedHostile[] = "127.0.0.90";

// An address as the client's state holds a host: UTF-16.
inline std::u16string utf16(std::string_view address) {
    return std::u16string(address.begin(), address.end());
}

namespace detail {
constexpr bool allDistinct() {
    constexpr std::size_t n = sizeof kBoundAddresses / sizeof kBoundAddresses[0];
    for (std::size_t i = 0; i < n; ++i) {
        if (!kBoundAddresses[i].starts_with("127.0.0."))
            return false;
        for (std::size_t j = i + 1; j < n; ++j) {
            if (kBoundAddresses[i] == kBoundAddresses[j])
                return false;
        }
    }
    return true;
}
}  // namespace detail
static_assert(detail::allDistinct(), "two tests bind the same loopback address");

}  // namespace pochta::addresses
