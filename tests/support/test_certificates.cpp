/*
 * Builds a throwaway certificate authority and its certificates by running the openssl command,
 * with every file under the folder given to the constructor. The constructor writes the
 * configuration that `openssl ca` reads and then makes the authority. issue() writes a per-name
 * extension file, makes a key and request with `openssl req` and signs the request through that
 * configuration; selfSigned() makes key and certificate in one `req -x509` call. Both read back
 * the certificate's SHA-256 fingerprint, and openssl() is the single place where a command runs
 * and its failure becomes an exception.
 */
#include "support/test_certificates.h"

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>

#include "support/child_process.h"

namespace pochta::testing {
namespace {

// Debian's openssl package (scripts/setup).
constexpr char kOpenssl[] = "/usr/bin/openssl";
// Upper bound passed to each wait on an openssl run in openssl().
constexpr std::chrono::seconds kBound{20};

void writeFile(const std::string& path, const std::string& text) {
    // Binary mode, so the "\n" line ends from lines() reach the file unchanged on any platform.
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Checked after the write, so both a failed open and a failed write throw.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// The lines of a configuration file.
std::string lines(std::initializer_list<std::string> each) {
    // Every line gets its own "\n", the last included: {"[a]", "b = c"} gives "[a]\nb = c\n".
    std::string text;
    for (const std::string& line : each)
        text += line + "\n";
    return text;
}

// A new EC P-256 key, unencrypted, for `openssl req`.
std::vector<std::string> withNewKey(std::vector<std::string> args, const std::string& keyFile) {
    // Appended after the caller's arguments; -nodes leaves the key unencrypted, and the key file
    // must come last because it is the value of -keyout.
    for (const char* a :
         {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout"})
        args.emplace_back(a);
    args.push_back(keyFile);
    return args;
}

}  // namespace

TestCertificates::TestCertificates(std::string folder) : folder_(std::move(folder)) {
    // What `openssl ca` needs to sign with chosen dates: its database, its
    // serial, a folder for its copies, and a policy that takes any name.
    std::filesystem::create_directories(path("issued"));  // and the folder itself
    // The empty index.txt is the database in which `openssl ca` records each certificate it signs,
    // so it must exist before the first signing.
    writeFile(path("index.txt"), "");
    // The serial file holds the next serial number, which `openssl ca` reads and advances on each
    // signing.
    writeFile(path("serial"), "1000\n");
    // unique_subject = no lets the same name be signed again, and the [any] policy asks only for a
    // commonName, which every request here carries as /CN=name.
    writeFile(path("ca.cnf"),
              lines({"[ca]", "default_ca = test", "[test]", "database = " + path("index.txt"),
                     "new_certs_dir = " + path("issued"), "serial = " + path("serial"),
                     "certificate = " + path("authority.pem"),
                     "private_key = " + path("authority.key"), "default_md = sha256",
                     "policy = any", "unique_subject = no", "[any]", "commonName = supplied"}));
    // Set before the call below, which writes the authority's certificate to this path; ca.cnf
    // names the same certificate and key for signing.
    authority_ = path("authority.pem");
    // A self-signed certificate valid for two days, marked critically as an authority that may
    // sign certificates and revocation lists.
    openssl(withNewKey({"req", "-x509", "-days", "2", "-subj", "/CN=Pochta test authority",
                        "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                        "keyUsage=critical,keyCertSign,cRLSign", "-out", authority_},
                       path("authority.key")));
}

CertificateFiles TestCertificates::issue(const std::string& name, const std::string& subjectAltName,
                                         Validity validity) {
    // Paths only; the fingerprint stays empty until the certificate exists.
    CertificateFiles made = files(name);
    // The [server] section is what `-extensions server` selects below, so the signed certificate
    // gets these usages and the caller's subjectAltName.
    writeFile(path(name + ".ext"),
              lines({"[server]", "basicConstraints = critical, CA:FALSE",
                     "keyUsage = critical, digitalSignature, keyEncipherment",
                     "extendedKeyUsage = serverAuth", "subjectAltName = " + subjectAltName}));
    // The request file is an intermediate that only the `ca` call below reads.
    openssl(withNewKey({"req", "-subj", "/CN=" + name, "-out", path(name + ".csr")}, made.key));
    // -batch answers the signing prompts without input, and -notext keeps the output to the PEM
    // block.
    std::vector<std::string> sign = {"ca", "-batch", "-notext", "-config", path("ca.cnf")};
    sign.insert(sign.end(), {"-in", path(name + ".csr"), "-out", made.certificate});
    sign.insert(sign.end(), {"-extfile", path(name + ".ext"), "-extensions", "server"});
    if (validity == Validity::Expired) {
        // Fixed start and end dates, both in the past, so the certificate is expired whenever the
        // test runs.
        sign.insert(sign.end(), {"-startdate", "20200101000000Z", "-enddate", "20200102000000Z"});
    } else {
        sign.insert(sign.end(), {"-days", "2"});
    }
    openssl(sign);
    made.fingerprint = fingerprintOf(made.certificate);
    return made;
}

CertificateFiles TestCertificates::selfSigned(const std::string& name,
                                              const std::string& subjectAltName) {
    CertificateFiles made = files(name);
    // No authority and no usage extensions: only the subjectAltName is added to this certificate.
    openssl(withNewKey({"req", "-x509", "-days", "2", "-subj", "/CN=" + name, "-addext",
                        "subjectAltName=" + subjectAltName, "-out", made.certificate},
                       made.key));
    made.fingerprint = fingerprintOf(made.certificate);
    return made;
}

std::string TestCertificates::joined(const CertificateFiles& files, const std::string& name) const {
    std::string text;
    // Certificate first, then key, the order the combined file needs.
    for (const std::string& part : {files.certificate, files.key}) {
        std::ifstream in(part, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot read " + part);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string file = path(name + "-with-key.pem");
    writeFile(file, text);
    return file;
}

CertificateFiles TestCertificates::files(const std::string& name) const {
    // Certificate at NAME.pem and key at NAME.key in the folder; the fingerprint is left empty.
    return {path(name + ".pem"), path(name + ".key"), {}};
}

std::string TestCertificates::fingerprintOf(const std::string& certificate) const {
    // "sha256 Fingerprint=AB:CD:...\n", into a file: the file is whole when
    // openssl exits, its output pipe not yet.
    const std::string file = certificate + ".sha256";
    // -out writes to a file beside the certificate, which is read only after openssl has exited.
    openssl({"x509", "-in", certificate, "-noout", "-fingerprint", "-sha256", "-out", file});
    std::ifstream in(file, std::ios::binary);
    const std::string out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // For "sha256 Fingerprint=AB:CD\n" the '=' is at 18 and the newline at 24, so substr(19, 5)
    // yields "AB:CD".
    const std::size_t equals = out.find('=');
    const std::size_t end = out.find_first_of("\r\n", equals);
    if (equals == std::string::npos)
        throw std::runtime_error("openssl printed no fingerprint: " + out);
    return out.substr(equals + 1, end - equals - 1);
}

void TestCertificates::openssl(std::vector<std::string> args) const {
    // The program's path goes in front of the caller's arguments as the first element.
    args.insert(args.begin(), kOpenssl);
    // command is built only for the error message; the process itself gets the argument list and
    // runs in folder_.
    std::string command;
    for (const std::string& a : args)
        command += a + " ";
    server::testing::ChildProcess process(std::move(args), folder_);
    const int status = process.wait(kBound);
    // Anything but a normal exit with code 0, including -1 from wait, throws with the command line
    // and the process's output.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("failed: " + command + "\n" + process.output());
}

}  // namespace pochta::testing
