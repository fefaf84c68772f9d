// The Debian packages: builds them with cpack into a scratch folder (or takes
// the ones named by POCHTA_DEBS, as scripts/package does), unpacks each with
// dpkg -x into a scratch root, and checks that what the desktop entry and the
// systemd unit name is there: the programs, the icon, the launcher and the
// site's Mail.ini (a configuration file), the service user, state folder,
// control socket, reload and folder for keys that the maintainer scripts and
// the unit agree on, the service's options file (a configuration file) that
// the unit reads, and the dependencies on the runtime libraries; that every
// program has its manual page and each package its copyright file and
// changelog; that every program prints the packages' version; that the
// launcher starts the client in the user's configuration folder; and what a
// purge deletes.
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
#include <tuple>
#include <vector>

#include "support/occurrences.h"
#include "support/temp_dir.h"
#include "support/test_addresses.h"

namespace fs = std::filesystem;
using pochta::server::testing::occurrences;

namespace {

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
    return "'" + path.string() + "'";
}

// key=value lines of a desktop entry or a unit; the first of each key wins.
std::map<std::string, std::string> keyValues(const fs::path& file) {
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
    return text.substr(0, text.find(' '));
}

bool executable(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXOTH);
}

// The one file under `root` whose path ends with `tail`, or an empty path.
fs::path findUnder(const fs::path& root, const std::string& tail) {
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
        std::string value = output("dpkg-deb -f " + shellQuoted(deb) + " " + name);
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }
};

// A package's configuration file: the one line of its conffiles.
std::string conffile(const Package& p) {
    std::string path = output("cat " + shellQuoted(p.control / "conffiles"));
    while (!path.empty() && path.back() == '\n')
        path.pop_back();
    return path;
}
std::string siteMailIni(const Package& client) {
    return conffile(client);
}

class PackageTest : public ::testing::Test {
  protected:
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
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
        packages_.clear();
    }
    void SetUp() override {
        ASSERT_EQ(failure_, "");
        ASSERT_EQ(packages_.size(), 2u) << "expected the packages pochta and pochta-server";
        ASSERT_TRUE(packages_.count("pochta") && packages_.count("pochta-server"));
    }

    static pochta::server::testing::TempDir* scratch_;
    static std::map<std::string, Package> packages_;
    static std::string failure_;
};

pochta::server::testing::TempDir* PackageTest::scratch_ = nullptr;
std::map<std::string, Package> PackageTest::packages_;
std::string PackageTest::failure_;

TEST_F(PackageTest, DesktopEntryFindsTheLauncherTheIconAndTheSiteMailIni) {
    const Package& client = packages_["pochta"];
    const fs::path desktop = findUnder(client.root, "/share/applications/pochta.desktop");
    ASSERT_FALSE(desktop.empty());
    const fs::path prefix = desktop.parent_path().parent_path().parent_path();
    const auto entry = keyValues(desktop);
    ASSERT_TRUE(entry.count("Exec") && entry.count("Icon"));
    EXPECT_EQ(entry.at("Type"), "Application");

    // Exec names the launcher, which starts the package's client.
    const std::string exec = firstWord(entry.at("Exec"));
    ASSERT_TRUE(exec.starts_with("/")) << "Exec=" << exec;
    EXPECT_TRUE(executable(client.root / exec.substr(1))) << "Exec=" << exec;
    EXPECT_TRUE(executable(prefix / "bin/pochta"));

    for (const char* size : {"16x16", "32x32", "64x64", "128x128", "256x256"}) {
        const fs::path icon =
            prefix / "share/icons/hicolor" / size / "apps" / (entry.at("Icon") + ".png");
        std::ifstream in(icon, std::ios::binary);
        std::string magic(8, '\0');
        in.read(magic.data(), 8);
        EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n") << icon;
    }
    // The site's Mail.ini is the one configuration file (/etc/pochta/Mail.ini
    // when installed under /usr).
    const std::string site = siteMailIni(client);
    EXPECT_TRUE(site.ends_with("/etc/pochta/Mail.ini")) << site;
    std::ifstream mailIni(client.root / site.substr(1));
    std::string host;
    EXPECT_TRUE(std::getline(mailIni, host));
    EXPECT_EQ(host, pochta::addresses::kDefault);
}

// The launcher as packaged, with its two absolute paths (the site's Mail.ini
// and the client) moved into the scratch root; the client is a stand-in that
// reports the folder it started in and the first line (the host) of the
// Mail.ini it finds there.
TEST_F(PackageTest, LauncherStartsTheClientInTheUsersConfigFolderWithTheSitesMailIni) {
    const Package& client = packages_["pochta"];
    const fs::path launcher = findUnder(client.root, "/libexec/pochta/pochta-desktop");
    ASSERT_FALSE(launcher.empty());
    const fs::path dir = scratch_->file("launcher");
    fs::create_directories(dir / "home");
    const std::string site = (client.root / siteMailIni(client).substr(1)).string();
    std::ofstream(dir / "pochta") << "#!/bin/sh\necho \"$PWD $*: $(head -n 1 Mail.ini)\"\n";
    fs::permissions(dir / "pochta", fs::perms::owner_all);
    ASSERT_EQ(std::system(("sed -e 's|" + siteMailIni(client) + "|" + site +
                           "|' -e 's|/[^ \"]*/bin/pochta|" + (dir / "pochta").string() + "|' " +
                           shellQuoted(launcher) + " > " + shellQuoted(dir / "launch") +
                           " && chmod +x " + shellQuoted(dir / "launch"))
                              .c_str()),
              0);
    const auto run = [&](const std::string& env) {
        return output("env -i HOME=" + shellQuoted(dir / "home") + " PATH=/usr/bin:/bin " + env +
                      " " + shellQuoted(dir / "launch") + " --x 2>&1");
    };
    const std::string home = (dir / "home").string();
    const std::string byDefault = pochta::addresses::kDefault;
    EXPECT_EQ(run(""), home + "/.config/pochta --x: " + byDefault + "\n");
    std::ofstream(dir / "home/.config/pochta/Mail.ini") << "chat.example\n";
    EXPECT_EQ(run(""), home + "/.config/pochta --x: chat.example\n") << "the user's own is kept";
    EXPECT_EQ(run("XDG_CONFIG_HOME=" + home + "/xdg"),
              home + "/xdg/pochta --x: " + byDefault + "\n");
    EXPECT_EQ(run("XDG_CONFIG_HOME=relative"), home + "/.config/pochta --x: chat.example\n")
        << "a relative XDG_CONFIG_HOME is not valid and is ignored";
}

TEST_F(PackageTest, EveryProgramHasItsManualPageAndEachPackageItsCopyrightAndChangelog) {
    for (const auto& [name, page] :
         std::map<std::string, std::string>{{"pochta", "man1/pochta.1.gz"},
                                            {"pochta-server", "man8/pochta-server.8.gz"},
                                            {"pochtactl", "man8/pochtactl.8.gz"}}) {
        const Package& p = packages_[name == "pochta" ? "pochta" : "pochta-server"];
        const fs::path file = findUnder(p.root, "/share/man/" + page);
        ASSERT_FALSE(file.empty()) << page;
        // A real page: its NAME section names the program.
        const std::string text = output("zcat " + shellQuoted(file));
        const std::size_t section = text.find(".SH NAME\n");
        ASSERT_NE(section, std::string::npos) << page;
        EXPECT_NE(text.find("\n" + name + " - ", section), std::string::npos) << page;
    }
    for (const char* name : {"pochta", "pochta-server"}) {
        const Package& p = packages_[name];
        const std::string doc = std::string("/share/doc/") + name + "/";
        const fs::path copyright = findUnder(p.root, doc + "copyright");
        ASSERT_FALSE(copyright.empty()) << name;
        const std::string text = output("cat " + shellQuoted(copyright));
        EXPECT_TRUE(text.starts_with(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
        EXPECT_NE(text.find("\nLicense: Expat\n MIT License\n"), std::string::npos) << text;
        EXPECT_NE(text.find(" Copyright (c) 2026 The Pochta developers\n"), std::string::npos);
        const fs::path changelog = findUnder(p.root, doc + "changelog.gz");
        ASSERT_FALSE(changelog.empty()) << name;
        EXPECT_TRUE(output("zcat " + shellQuoted(changelog))
                        .starts_with("pochta (" + p.field("Version") + ")"));
        const std::string maintainer = p.field("Maintainer");
        EXPECT_EQ(maintainer.find("localhost"), std::string::npos) << maintainer;
        EXPECT_NE(maintainer.find('@'), std::string::npos) << maintainer;
    }
}

TEST_F(PackageTest, UnitRunsTheInstalledServerAsItsUserOnItsStateFolder) {
    const Package& server = packages_["pochta-server"];
    const fs::path unit = findUnder(server.root, "/lib/systemd/system/pochta-server.service");
    ASSERT_FALSE(unit.empty());
    const auto service = keyValues(unit);
    ASSERT_TRUE(service.count("ExecStart"));
    const std::string exec = firstWord(service.at("ExecStart"));
    ASSERT_TRUE(exec.starts_with("/")) << exec;
    EXPECT_TRUE(executable(server.root / exec.substr(1))) << "ExecStart=" << exec;
    EXPECT_NE(service.at("ExecStart").find("--db /var/lib/pochta-server/"), std::string::npos);
    EXPECT_EQ(service.at("StateDirectory"), "pochta-server");
    // The database (password hashes) is not for other users.
    EXPECT_EQ(service.at("StateDirectoryMode"), "0750");
    EXPECT_EQ(service.at("UMask"), "0027");
    EXPECT_EQ(service.at("WorkingDirectory"), "/var/lib/pochta-server");
    EXPECT_EQ(service.at("User"), "pochta-server");
    EXPECT_EQ(service.at("WantedBy"), "multi-user.target");
    // The control socket lives in the runtime folder systemd makes for it, and
    // pochtactl looks for it there by default.
    EXPECT_EQ(service.at("RuntimeDirectory"), "pochta-server");
    EXPECT_NE(service.at("ExecStart").find("--control /run/pochta-server/control"),
              std::string::npos);
    EXPECT_TRUE(executable(findUnder(server.root, "/sbin/pochtactl")));
    // `systemctl reload` (a renewed TLS certificate) is the server's SIGHUP.
    EXPECT_EQ(service.count("ExecReload") ? service.at("ExecReload") : "",
              "/bin/kill -HUP $MAINPID");

    // The maintainer scripts make that user and handle that unit.
    for (const char* script : {"postinst", "prerm", "postrm"}) {
        const fs::path file = server.control / script;
        EXPECT_TRUE(executable(file)) << script;
        EXPECT_EQ(std::system(("sh -n " + shellQuoted(file)).c_str()), 0) << script;
    }
    const std::string postinst = output("cat " + shellQuoted(server.control / "postinst"));
    EXPECT_NE(postinst.find("useradd --system"), std::string::npos);
    EXPECT_NE(postinst.find(" pochta-server\n"), std::string::npos);
    EXPECT_NE(postinst.find("pochta-server.service"), std::string::npos);
    // The folder for the TLS key that the service's group reads.
    EXPECT_NE(postinst.find("install -d -m 0750 -o root -g pochta-server /etc/pochta-server"),
              std::string::npos);
}

// The service's options: a commented template at /etc/default/pochta-server,
// the server package's configuration file, which the unit reads and whose
// variable ends its command line. As installed it sets nothing, so the
// service starts on its defaults.
TEST_F(PackageTest, TheServiceReadsItsOptionsFromACommentedConfigurationFile) {
    const Package& server = packages_["pochta-server"];
    const std::string defaults = conffile(server);
    EXPECT_TRUE(defaults.ends_with("/etc/default/pochta-server")) << defaults;
    std::ifstream in(server.root / defaults.substr(1));
    ASSERT_TRUE(in) << defaults;
    int examples = 0;
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(line.empty() || line[0] == '#') << "sets something: " << line;
        examples += line.starts_with("#POCHTA_SERVER_OPTIONS=\"--listen ") ? 1 : 0;
    }
    EXPECT_GE(examples, 1) << "an example to uncomment";

    const auto service =
        keyValues(findUnder(server.root, "/lib/systemd/system/pochta-server.service"));
    EXPECT_EQ(service.count("EnvironmentFile") ? service.at("EnvironmentFile") : "",
              "-" + defaults);
    ASSERT_TRUE(service.count("ExecStart"));
    EXPECT_TRUE(service.at("ExecStart").ends_with(" $POCHTA_SERVER_OPTIONS"))
        << service.at("ExecStart");
}

// Each program as packaged prints its name and the packages' version, with
// no display.
TEST_F(PackageTest, EveryProgramPrintsThePackagesVersion) {
    const std::string version = packages_["pochta"].field("Version");
    EXPECT_EQ(packages_["pochta-server"].field("Version"), version);
    for (const auto& [name, package, tail] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"pochta", "pochta", "/bin/pochta"},
             {"pochta-server", "pochta-server", "/bin/pochta-server"},
             {"pochtactl", "pochta-server", "/sbin/pochtactl"}}) {
        const fs::path program = findUnder(packages_[package].root, tail);
        ASSERT_FALSE(program.empty()) << tail;
        EXPECT_EQ(output("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                         shellQuoted(program) + " --version 2>&1"),
                  name + " " + version + "\n");
    }
}

// The server package's postrm, its absolute paths moved into a scratch root
// and run with no systemd tools in reach: "remove" keeps everything, "purge"
// deletes the database, /etc/pochta-server (the TLS key, the PostgreSQL
// password file) and the unit's drop-ins, and keeps the backups and what is
// not the service's.
TEST_F(PackageTest, APurgeDeletesTheServicesDataAndConfigurationButNotTheBackups) {
    const Package& server = packages_["pochta-server"];
    const fs::path root = scratch_->file("purge");
    std::string script = output("cat " + shellQuoted(server.control / "postrm"));
    ASSERT_FALSE(script.empty());
    // Every /etc/, /var/ or /run/ that starts a path (after a blank, a quote,
    // "=" or at a line's start) is moved under the root.
    std::string moved;
    for (std::size_t i = 0; i < script.size(); ++i) {
        const bool starts =
            i == 0 || std::string(" \n\t\"'=").find(script[i - 1]) != std::string::npos;
        for (const char* top : {"/etc/", "/var/", "/run/"}) {
            if (starts && script.compare(i, 5, top) == 0)
                moved += root.string();
        }
        moved += script[i];
    }
    for (const char* top : {"/etc/", "/var/", "/run/"}) {
        ASSERT_EQ(occurrences(moved, top), occurrences(moved, root.string() + top))
            << top << " left in\n"
            << moved;
    }
    std::ofstream(scratch_->file("postrm")) << moved;
    fs::create_directories(root / "bin");
    fs::create_symlink("/bin/rm", root / "bin/rm");

    const std::vector<std::string> kept{"var/backups/pochta-server.db",
                                        "etc/systemd/system/other.service.d/other.conf",
                                        "etc/default/other"};
    const std::vector<std::string> purged{
        "var/lib/pochta-server/pochta.db", "etc/pochta-server/pgpass", "etc/pochta-server/key.pem",
        "etc/systemd/system/pochta-server.service.d/several-servers.conf"};
    for (const auto* files : {&kept, &purged}) {
        for (const std::string& file : *files) {
            fs::create_directories((root / file).parent_path());
            std::ofstream(root / file) << "x\n";
        }
    }
    const auto run = [&](const char* argument) {
        return std::system(("env -i PATH=" + shellQuoted(root / "bin") + " /bin/sh " +
                            shellQuoted(scratch_->file("postrm")) + " " + argument)
                               .c_str());
    };
    ASSERT_EQ(run("remove"), 0);
    for (const auto* files : {&kept, &purged}) {
        for (const std::string& file : *files)
            EXPECT_TRUE(fs::exists(root / file)) << "remove deleted " << file;
    }
    ASSERT_EQ(run("purge"), 0);
    for (const std::string& file : kept)
        EXPECT_TRUE(fs::exists(root / file)) << "purge deleted " << file;
    for (const std::string& file : purged)
        EXPECT_FALSE(fs::exists(root / fs::path(file).parent_path())) << "purge kept " << file;
}

TEST_F(PackageTest, EachPackageHoldsItsOwnProgramAndDependsOnItsLibraries) {
    const Package& client = packages_["pochta"];
    const Package& server = packages_["pochta-server"];
    EXPECT_TRUE(findUnder(client.root, "/bin/pochta-server").empty());
    EXPECT_TRUE(findUnder(server.root, "/bin/pochta").empty());
    EXPECT_TRUE(findUnder(client.root, "/sbin/pochtactl").empty());
    EXPECT_FALSE(findUnder(server.root, "/sbin/pochtactl").empty());
    // Stripped, as Debian ships binaries: no symbol table left.
    for (const fs::path& program :
         {findUnder(client.root, "/bin/pochta"), findUnder(server.root, "/bin/pochta-server"),
          findUnder(server.root, "/sbin/pochtactl")}) {
        EXPECT_NE(output("file -b " + shellQuoted(program)).find(", stripped"), std::string::npos)
            << program;
    }

    const std::string clientDepends = client.field("Depends");
    for (const char* lib : {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6"})
        EXPECT_NE(clientDepends.find(lib), std::string::npos) << lib << " in " << clientDepends;
    const std::string serverDepends = server.field("Depends");
    for (const char* lib : {"libsodium", "libsqlite3", "passwd"})
        EXPECT_NE(serverDepends.find(lib), std::string::npos) << lib << " in " << serverDepends;
    EXPECT_EQ(serverDepends.find("libqt6"), std::string::npos) << serverDepends;
}

}  // namespace
