#include "server/store/store_writer.h"

#include <thread>

namespace pochta::server {

std::vector<std::string> commitTogether(Store& store, const std::vector<WriteOp>& ops,
                                        std::chrono::milliseconds syncDelay) {
    std::vector<std::string> errors(ops.size());
    if (!store.beginWrites()) {
        const std::string error = store.lastError();
        std::fill(errors.begin(), errors.end(), error);
        return errors;
    }
    const std::int64_t before = store.changes();
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (!store.markWrite()) {
            errors[i] = store.lastError();
        } else if (ops[i](store)) {
            store.keepWrite();
        } else {
            errors[i] = store.lastError();  // before the savepoint's undo replaces it
            if (errors[i].empty())
                errors[i] = "not written";  // refused without a database error
            store.undoWrite();
        }
    }
    if (syncDelay.count() > 0 && store.changes() != before)
        std::this_thread::sleep_for(syncDelay);
    if (!store.commitWrites()) {
        const std::string error = store.lastError();
        store.rollbackWrites();
        for (std::string& e : errors) {
            if (e.empty())
                e = error;
        }
    }
    return errors;
}

}  // namespace pochta::server
