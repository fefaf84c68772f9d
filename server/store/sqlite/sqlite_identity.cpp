/*
 * Builds the identity of an open SQLite file from the device and inode that stat() reports for its
 * path, but only after SQLite confirms that the path still leads to the file it holds open.
 */
#include "server/store/sqlite/sqlite_identity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "server/store/store.h"

namespace pochta::server {

DatabaseIdentity sqliteIdentity(sqlite3* db, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw StoreError("cannot read " + path + ": " + std::strerror(errno));
    int moved = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK)
        throw StoreError("cannot tell which file " + path + " is: " + sqlite3_errmsg(db));
    if (moved != 0)
        throw StoreError(path + " was moved or replaced while it was being opened");
    char absolute[PATH_MAX];
    // realpath gives the canonical name when it resolves; otherwise the path is kept as given.
    const std::string name = ::realpath(path.c_str(), absolute) != nullptr ? absolute : path;
    return {identityKey("sqlite", {std::to_string(st.st_dev), std::to_string(st.st_ino)}), name,
            "device " + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) +
                ", inode " + std::to_string(st.st_ino)};
}

}  // namespace pochta::server
