// The example haproxy configurations that docs/operating.md gives
// (packaging/examples/haproxy*.cfg), edited just enough to run in a test:
// the end-to-end test of several servers runs them, so what they say about
// PROXY headers, health checks and TLS is what it tests, and an example that
// stops working fails it. The folder comes from the environment variable
// POCHTA_EXAMPLES (set in the test's CMakeLists.txt). Std only.
#pragma once

#include <string>
#include <vector>

namespace pochta::server::testing {

// Each match of `pattern` (an ECMAScript regular expression) becomes
// `replacement` ($1 and the like name its groups).
struct ConfigEdit {
    std::string pattern;
    std::string replacement;
};

// What every example needs to run as the test's own haproxy: no system log
// (its lines go to standard error, the fixture's log) and no switch to the
// haproxy user. The connection limits stay: the fixture runs haproxy under
// the limit of open files the examples are sized for.
std::vector<ConfigEdit> runHereEdits();

// For haproxy-tls.cfg: its two frontends meet at an abstract Unix socket
// (abns@pochta-tls), a name that is one for the whole machine; this gives
// the test's haproxy one of its own, named after the test's process, so
// that tests running the example at once do not take each other's.
ConfigEdit ownTlsSocket();

// The example `file` with `edits` applied in order. Throws
// std::runtime_error when the file cannot be read or an edit matches
// nothing: an example whose text moved must not run unedited.
std::string editedExample(const std::string& file, const std::vector<ConfigEdit>& edits);

}  // namespace pochta::server::testing
