// Which database a running server serves and which one pochtactl opened,
// told apart by the database itself rather than by how it was named, so
// that the control socket acts only on changes stored in its server's
// database (control_commands.h): pochtactl sends the key of the database it
// changed with every request, and the server refuses a key not its own.
//
// - A SQLite file: its device and inode (sqlite_identity.h). A copy or a
//   backup is another database; a symbolic or hard link to the file is the
//   same one.
// - PostgreSQL: the cluster's system identifier and the database's name
//   (postgres_identity.h). Another database of the same cluster, or the
//   same name on another cluster, is another database; any host name or
//   address that reaches it is the same one.
//
// Std only; any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace pochta::server {

struct DatabaseIdentity {
    // What both ends compare: one field of a control request (no tab, no
    // line end). Empty when it could not be read: it then equals nothing.
    std::string key;
    // For people: the file's absolute path, or the URI without its password.
    std::string name;
    // For people: "device 8:1, inode 1234", or "the database pochta of the
    // PostgreSQL cluster 7345...", or why the key could not be read.
    std::string detail;

    // "NAME, DETAIL".
    std::string shown() const { return name + ", " + detail; }
};

// The key of a database of `kind` ("sqlite", "postgresql") from its parts:
// each part with "%", ":" and control characters written as %XX, joined by
// ":". So two keys are equal exactly when kind and parts are.
std::string identityKey(std::string_view kind, std::initializer_list<std::string_view> parts);

}  // namespace pochta::server
