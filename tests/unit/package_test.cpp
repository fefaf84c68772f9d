// The Debian packages: builds them with cpack into a scratch folder (or takes
// the ones named by POCHTA_DEBS, as scripts/package does), unpacks each with
// dpkg -x into a scratch root, and checks that what the desktop entry and the
// systemd unit name is there: the programs, the icon, the sample Mail.ini,
// the service user and state folder the maintainer scripts and the unit agree
// on, and the dependencies on the runtime libraries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "unit/server_temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs the command through the shell with popen and returns everything it wrote to stdout. If
// popen fails, the result is empty. The pclose deleter closes the pipe on every return, and the
// exit status is discarded. The loop ends when fread returns 0, at end of file or on error.
std::string output(const std::string& command) {
    std::string text;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return text;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        text.append(buffer.data(), n);
    return text;
}

std::string shellQuoted(const fs::path& path) {
    // Single quotes keep blanks in a path from splitting it into several shell words.
    return "'" + path.string() + "'";
}

// key=value lines of a desktop entry or a unit; the first of each key wins.
std::map<std::string, std::string> keyValues(const fs::path& file) {
    // Skips lines starting with "#" and lines with no "=", such as "[Service]". The key is
    // everything before the first "=" with no trimming, so "Key = v" would give the key "Key ".
    // emplace does not replace an existing key, so a repeated key keeps its first value.
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (!line.empty() && line[0] != '#' && eq != std::string::npos)
            values.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return values;
}

std::string firstWord(const std::string& text) {
    // With no blank, find gives npos and substr returns the whole text.
    return text.substr(0, text.find(' '));
}

bool executable(const fs::path& file) {
    struct stat st {};
    // Requires a regular file, following symlinks, with the execute bit set for others. The bit is
    // read from the unpacked copy, so it reflects the mode the package ships.
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXOTH);
}

// The one file under `root` whose path ends with `tail`, or an empty path.
fs::path findUnder(const fs::path& root, const std::string& tail) {
    // Returns the first match in directory iteration order. The iterator throws
    // std::filesystem::filesystem_error if root does not exist.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().string().ends_with(tail))
            return entry.path();
    }
    return {};
}

struct Package {
    fs::path deb;
    fs::path root;     // dpkg -x
    fs::path control;  // dpkg-deb -e
    std::string field(const std::string& name) const {
        // Reads one control field with dpkg-deb -f and strips its trailing newlines. A field that
        // is absent comes back empty.
        std::string value = output("dpkg-deb -f " + shellQuoted(deb) + " " + name);
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }
};

class PackageTest : public ::testing::Test {
  protected:
    // Runs once for the whole suite. Problems are stored in failure_ rather than asserted, so that
    // SetUp makes every test fail with the same message. POCHTA_DEBS is split on whitespace into
    // .deb paths. Otherwise cpack builds into "out" in the scratch folder, and every .deb found
    // there is taken.
    static void SetUpTestSuite() {
        scratch_ = new pochta::server::testing::TempDir;
        const fs::path dir = scratch_->file("");
        std::vector<fs::path> debs;
        if (const char* given = std::getenv("POCHTA_DEBS")) {
            std::istringstream list(given);
            for (std::string deb; list >> deb;)
                debs.emplace_back(deb);
        } else {
            const char* cpack = std::getenv("POCHTA_CPACK");
            const char* config = std::getenv("POCHTA_CPACK_CONFIG");
            if (!cpack || !config) {
                failure_ = "set POCHTA_CPACK and POCHTA_CPACK_CONFIG, or POCHTA_DEBS";
                return;
            }
            // cpack's output goes to a log so that its text can be put into the failure message.
            const std::string log = (dir / "cpack.log").string();
            if (std::system((std::string(cpack) + " --config " + shellQuoted(config) + " -B " +
                             shellQuoted(dir / "out") + " >" + shellQuoted(log) + " 2>&1")
                                .c_str()) != 0) {
                failure_ = "cpack failed:\n" + output("cat " + shellQuoted(log));
                return;
            }
            for (const auto& entry : fs::directory_iterator(dir / "out")) {
                if (entry.path().extension() == ".deb")
                    debs.push_back(entry.path());
            }
        }
        // Each package's own "Package" field keys the map and names its root and control folders.
        // A failed unpack is recorded, but the package is still stored. Two debs with the same
        // name leave only the later one.
        for (const fs::path& deb : debs) {
            Package p{deb, {}, {}};
            const std::string name = p.field("Package");
            p.root = dir / ("root-" + name);
            p.control = dir / ("control-" + name);
            if (std::system(("dpkg -x " + shellQuoted(deb) + " " + shellQuoted(p.root) +
                             " && dpkg-deb -e " + shellQuoted(deb) + " " + shellQuoted(p.control))
                                .c_str()) != 0) {
                failure_ = "cannot unpack " + deb.string();
            }
            packages_[name] = p;
        }
    }
    // Frees the scratch folder object and clears the map, so no state is carried past the suite.
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
        packages_.clear();
    }
    void SetUp() override {
        // Exactly two packages are required, with these two names.
        ASSERT_EQ(failure_, "");
        ASSERT_EQ(packages_.size(), 2u) << "expected the packages pochta and pochta-server";
        ASSERT_TRUE(packages_.count("pochta") && packages_.count("pochta-server"));
    }

    static pochta::server::testing::TempDir* scratch_;
    static std::map<std::string, Package> packages_;
    static std::string failure_;
};

// Out-of-class definitions of the suite-wide statics filled by SetUpTestSuite.
pochta::server::testing::TempDir* PackageTest::scratch_ = nullptr;
std::map<std::string, Package> PackageTest::packages_;
std::string PackageTest::failure_;

TEST_F(PackageTest, DesktopEntryFindsTheClientTheIconAndTheSampleMailIni) {
    const Package& client = packages_["pochta"];
    const fs::path desktop = findUnder(client.root, "/share/applications/pochta.desktop");
    ASSERT_FALSE(desktop.empty());
    // Three levels up from the entry gives the install prefix. For example,
    // root-pochta/usr/share/applications/pochta.desktop gives root-pochta/usr.
    const fs::path prefix = desktop.parent_path().parent_path().parent_path();
    const auto entry = keyValues(desktop);
    ASSERT_TRUE(entry.count("Exec") && entry.count("Icon"));
    EXPECT_EQ(entry.at("Type"), "Application");

    // Exec names a program on the PATH: the package's bin/ must hold it.
    const std::string exec = firstWord(entry.at("Exec"));
    // An absolute Exec path is looked up under the unpacked root with its leading "/" removed. A
    // bare name is looked up in the prefix's bin folder.
    EXPECT_TRUE(
        executable(exec.starts_with("/") ? client.root / exec.substr(1) : prefix / "bin" / exec))
        << "Exec=" << exec;

    // Each size must hold a PNG file starting with the 8-byte PNG signature. A missing file leaves
    // the eight zero bytes in magic, so it fails too.
    for (const char* size : {"16x16", "32x32", "64x64", "128x128", "256x256"}) {
        const fs::path icon =
            prefix / "share/icons/hicolor" / size / "apps" / (entry.at("Icon") + ".png");
        std::ifstream in(icon, std::ios::binary);
        std::string magic(8, '\0');
        in.read(magic.data(), 8);
        EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n") << icon;
    }
    // The sample Mail.ini's first line must be exactly the expected host.
    std::ifstream mailIni(prefix / "share/doc/pochta/Mail.ini");
    std::string host;
    EXPECT_TRUE(std::getline(mailIni, host));
    EXPECT_EQ(host, "127.0.0.1");
}

TEST_F(PackageTest, UnitRunsTheInstalledServerAsItsUserOnItsStateFolder) {
    const Package& server = packages_["pochta-server"];
    const fs::path unit = findUnder(server.root, "/lib/systemd/system/pochta-server.service");
    ASSERT_FALSE(unit.empty());
    const auto service = keyValues(unit);
    ASSERT_TRUE(service.count("ExecStart"));
    const std::string exec = firstWord(service.at("ExecStart"));
    // The unit's program must be an absolute path so that it can be mapped into the unpacked root.
    ASSERT_TRUE(exec.starts_with("/")) << exec;
    EXPECT_TRUE(executable(server.root / exec.substr(1))) << "ExecStart=" << exec;
    EXPECT_NE(service.at("ExecStart").find("--db /var/lib/pochta-server/"), std::string::npos);
    EXPECT_EQ(service.at("StateDirectory"), "pochta-server");
    EXPECT_EQ(service.at("WorkingDirectory"), "/var/lib/pochta-server");
    EXPECT_EQ(service.at("User"), "pochta-server");
    EXPECT_EQ(service.at("WantedBy"), "multi-user.target");

    // The maintainer scripts make that user and handle that unit.
    for (const char* script : {"postinst", "prerm", "postrm"}) {
        const fs::path file = server.control / script;
        EXPECT_TRUE(executable(file)) << script;
        EXPECT_EQ(std::system(("sh -n " + shellQuoted(file)).c_str()), 0) << script;
    }
    const std::string postinst = output("cat " + shellQuoted(server.control / "postinst"));
    EXPECT_NE(postinst.find("useradd --system"), std::string::npos);
    // The user name at the end of a line after a blank, as the last word of the useradd command.
    EXPECT_NE(postinst.find(" pochta-server\n"), std::string::npos);
    EXPECT_NE(postinst.find("pochta-server.service"), std::string::npos);
}

TEST_F(PackageTest, EachPackageHoldsItsOwnProgramAndDependsOnItsLibraries) {
    const Package& client = packages_["pochta"];
    const Package& server = packages_["pochta-server"];
    // Each package must lack the other's program. The "/bin/pochta" tail cannot match
    // "/bin/pochta-server", because ends_with compares whole tails.
    EXPECT_TRUE(findUnder(client.root, "/bin/pochta-server").empty());
    EXPECT_TRUE(findUnder(server.root, "/bin/pochta").empty());

    const std::string clientDepends = client.field("Depends");
    // Substring checks, so "libsodium" also matches a name with a version suffix.
    for (const char* lib : {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6"})
        EXPECT_NE(clientDepends.find(lib), std::string::npos) << lib << " in " << clientDepends;
    const std::string serverDepends = server.field("Depends");
    for (const char* lib : {"libsodium", "libsqlite3", "passwd"})
        EXPECT_NE(serverDepends.find(lib), std::string::npos) << lib << " in " << serverDepends;
    // The server must not pull in any Qt library.
    EXPECT_EQ(serverDepends.find("libqt6"), std::string::npos) << serverDepends;
}

}  // namespace
