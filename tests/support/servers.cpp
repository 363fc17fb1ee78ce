// Servers the remote tests start on loopback (see servers.h).
#include "servers.h"

#include <filesystem>
#include <fstream>
#include <thread>

namespace testrun {

using namespace std::chrono_literals;

// Returns a port that was free a moment ago on loopback.
int free_port()
{
    // Binding to port 0 makes the kernel choose an unused port, and the socket closes when the
    // script exits, which leaves the number for a server to bind.
    auto r = testrun::run({"/usr/bin/python3", "-c",
                           "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])"});
    return std::atoi(r.out.c_str());
}

// Waits until something accepts connections on port.
bool accepting(int port, std::chrono::seconds limit)
{
    // The limit is checked only between probes, and a probe may itself wait a second for its
    // connection, so the call can run somewhat past limit.
    auto until = clock_type::now() + limit;
    std::string probe = "import socket,sys; socket.create_connection(('127.0.0.1', " + std::to_string(port) + "), 1)";
    while (clock_type::now() < until) {
        // A refused or timed-out connection raises an exception in Python, which exits with a
        // nonzero status and leads to another try.
        if (testrun::run({"/usr/bin/python3", "-c", probe}).status == 0)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A certificate authority and a certificate for 127.0.0.1 that it signs,
// made with openssl(1) in dir; false when openssl fails.
bool make_certificates(const testrun::temp_dir &dir)
{
    std::string d = dir.path();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it in the last step.
    std::ofstream(dir / "san.cnf") << "subjectAltName=IP:127.0.0.1\n";
    // The order matters: the last step signs server.csr with the authority's key, so both must
    // exist by then. With -nodes the keys are unencrypted and no step stops to ask for a
    // passphrase.
    const std::vector<std::vector<std::string>> steps = {
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out", d + "/ca.pem",
         "-days", "2", "-subj", "/CN=pelvorn test authority"},
        {"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/server.key", "-out", d + "/server.csr",
         "-subj", "/CN=127.0.0.1"},
        {"/usr/bin/openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
         "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", d + "/san.cnf"},
    };
    for (const auto &step : steps)
        if (testrun::run(step).status != 0)
            return false;
    return true;
}

// s3rver, the pinned version the test command installs (PELVORN_S3RVER, or
// the cache folder install-deps puts it in).
std::string s3rver_script()
{
    if (const char *p = std::getenv("PELVORN_S3RVER"))
        return p;
    const char *cache = std::getenv("XDG_CACHE_HOME");
    const char *home = std::getenv("HOME");
    // An empty XDG_CACHE_HOME counts as unset. Only the fallback gains "/.cache": HOME=/h gives
    // /h/.cache, while XDG_CACHE_HOME=/c gives /c itself.
    std::string base = cache && *cache ? cache : std::string(home ? home : "") + "/.cache";
    return base + "/pelvorn/s3rver-3.7.1/node_modules/s3rver/bin/s3rver.js";
}

// A failed start does not throw: port stays 0 and started() returns false. As process is declared
// after dir, it is destroyed first, so the server is stopped before its store's folder goes.
s3rver_server::s3rver_server(const std::string &bucket)
{
    std::string script = s3rver_script();
    if (access(script.c_str(), R_OK) != 0)
        return;
    int p = free_port();
    // Node 17 on refuses the MD5 that s3rver's listings past 1,000 keys use.
    process = std::make_unique<server_process>(
        std::vector<std::string>{"/usr/bin/node", "--openssl-legacy-provider", script, "--silent", "-d", dir / "store",
                                 "-a", "127.0.0.1", "-p", std::to_string(p), "--configure-bucket", bucket},
        false);
    // Set only once the server answers, since started() relies on a positive port. After a timeout
    // process still holds the child, and its destructor stops it.
    if (accepting(p, 20s))
        port = p;
}

bool s3rver_server::put_tree(const std::string &bucket, const std::string &folder, const std::string &prefix,
                             std::string &why) const
{
    // The folder is walked as bytes, so file names need not be valid UTF-8. Each response is read
    // to its end because the one connection is reused for the next request. Prefix is joined as it
    // stands: "a/" and x/y give a/x/y, but "a" gives ax/y.
    std::string put = "import http.client, urllib.parse, os, sys\n"
                      "c = http.client.HTTPConnection('127.0.0.1', " + std::to_string(port) + ")\n"
                      "folder, bucket, prefix = sys.argv[1].encode(), sys.argv[2], sys.argv[3].encode()\n"
                      "for root, dirs, files in os.walk(folder):\n"
                      "    for f in files:\n"
                      "        p = os.path.join(root, f)\n"
                      "        key = prefix + os.path.relpath(p, folder)\n"
                      "        c.request('PUT', '/' + bucket + '/' + urllib.parse.quote(key), body=open(p, 'rb').read())\n"
                      "        r = c.getresponse(); r.read()\n"
                      "        if r.status != 200: sys.exit(repr(key) + ': ' + str(r.status))\n";
    auto stored = run({"/usr/bin/python3", "-c", put, folder, bucket, prefix});
    // On a refused file sys.exit prints the key and HTTP status to stderr and exits with 1, so why
    // names the first refusal, and later files are not sent.
    why = stored.err;
    return stored.status == 0;
}

https_server::https_server(const std::string &root, const std::function<std::string(int port)> &locations)
{
    // The test for nginx comes first, so no keys are generated when it is absent.
    if (access("/usr/sbin/nginx", X_OK) != 0 || !make_certificates(dir))
        return;
    int p = free_port();
    // With daemon and master_process off, nginx stays the very process that server_process forked
    // and can signal. An empty locations is tested before the call, as calling an empty
    // std::function throws.
    std::ofstream(dir / "nginx.conf") << "daemon off; master_process off; pid " << dir.path() << "/nginx.pid;\n"
                                      << "error_log " << dir.path() << "/error.log;\n"
                                      << "events {}\nhttp {\n access_log off;\n"
                                      << " client_body_temp_path " << dir.path() << "/tmp;\n"
                                      << " server {\n  listen 127.0.0.1:" << p << " ssl;\n"
                                      << "  ssl_certificate " << dir.path() << "/server.pem;\n"
                                      << "  ssl_certificate_key " << dir.path() << "/server.key;\n"
                                      << "  root " << root << ";\n"
                                      << (locations ? locations(p) : std::string()) << " }\n}\n";
    process = std::make_unique<server_process>(
        std::vector<std::string>{"/usr/sbin/nginx", "-p", dir.path(), "-c", dir / "nginx.conf"}, false);
    if (accepting(p, 10s))
        port = p;
}

} // namespace testrun
