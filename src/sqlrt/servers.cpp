// A server list as -s gives it: comma-separated servers, each a host name
// or address, host:port, [IPv6 address]:port, or a socket folder. Each
// server goes to libpq (and into a load line's connection string) as keywords
// of its own, so no text of the user's can reach another parameter.
#include "sqlrt.h"

namespace sqlrt {

// Where the port of one server begins: after "]:" for a bracketed address,
// after the only colon otherwise; npos when the text names no port.
static size_t port_start(const std::string &server)
{
    if (!server.empty() && server[0] == '[') {
        size_t close = server.find(']');
        return close != std::string::npos && close + 1 < server.size() && server[close + 1] == ':'
                   ? close + 2
                   : std::string::npos;
    }
    size_t colon = server.find(':');
    return colon != std::string::npos && colon == server.rfind(':') ? colon + 1
                                                                     : std::string::npos;
}

// One server is a host name or address, host:port, [IPv6 address]:port,
// or a socket directory.
static void split_server(const std::string &server, std::string &host, std::string &port)
{
    host = server;
    port.clear();
    size_t at = port_start(server);
    if (!server.empty() && server[0] == '[') {
        size_t close = server.find(']');
        if (close != std::string::npos) {
            host = server.substr(1, close - 1);
            if (at != std::string::npos)
                port = server.substr(at);
        }
        return;
    }
    if (at != std::string::npos && at < server.size() &&
        server.find_first_not_of("0123456789", at) == std::string::npos) {
        host = server.substr(0, at - 1);
        port = server.substr(at);
    }
}

bool parse_servers(const std::string &list, std::vector<server> &servers, std::string &why)
{
    bool many = list.find(',') != std::string::npos;
    servers.clear();
    size_t from = 0;
    for (size_t n = 1;; n++) {
        size_t comma = list.find(',', from);
        std::string one = list.substr(from, comma == std::string::npos ? comma : comma - from);
        std::string host, port;
        if (many && one.empty()) {
            why = "server " + std::to_string(n) + " of the list \"" + list + "\" is empty";
            return false;
        }
        size_t at = port_start(one);
        if (many && at != std::string::npos &&
            (at == one.size() || one.find_first_not_of("0123456789", at) != std::string::npos)) {
            port = one.substr(at);
            why = "the port \"" + port + "\" of server \"" + one + "\" is not a number";
            return false;
        }
        split_server(one, host, port);
        servers.push_back({host, port});
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return true;
}

} // namespace sqlrt
