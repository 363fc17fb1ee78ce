// The settings of S3 requests, from the variables the AWS tools read and
// their shared credentials file. The keys of the variables win over the
// file's, as they do for those tools; no key at all means anonymous
// requests, which public buckets answer.
#include "remote.h"

#include <fstream>
#include <sstream>

namespace remote {

namespace {

std::string value_of(const environment &env, const char *name)
{
    const char *v = env(name);
    return v ? std::string(v) : std::string();
}

std::string trimmed(std::string_view s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

failure setting_failure(std::string message) { return {failure_kind::run, std::move(message), {}, {}, false}; }

// Reads the keys of profile from the INI text of a credentials file into
// creds; false when the file has no such section.
bool read_profile(const std::string &text, const std::string &profile, credentials &creds)
{
    std::istringstream lines(text);
    std::string line;
    bool found = false, inside = false;
    while (std::getline(lines, line)) {
        std::string l = trimmed(line);
        if (l.empty() || l[0] == '#' || l[0] == ';')
            continue;
        if (l.front() == '[' && l.back() == ']') {
            inside = trimmed(std::string_view(l).substr(1, l.size() - 2)) == profile;
            found = found || inside;
            continue;
        }
        size_t eq = l.find('=');
        if (!inside || eq == std::string::npos)
            continue;
        std::string key = trimmed(std::string_view(l).substr(0, eq));
        std::string value = trimmed(std::string_view(l).substr(eq + 1));
        if (key == "aws_access_key_id")
            creds.access_key = value;
        else if (key == "aws_secret_access_key")
            creds.secret_key.text = value;
        else if (key == "aws_session_token")
            creds.session_token.text = value;
        wipe_bytes(value.data(), value.size());
        wipe_bytes(l.data(), l.size());
        wipe_bytes(line.data(), line.size());
    }
    return found;
}

} // namespace

result<settings> read_settings(const environment &env)
{
    settings s;
    for (const char *name : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
        std::string region = value_of(env, name);
        if (!region.empty()) {
            s.region = region;
            break;
        }
    }
    s.ca_file = value_of(env, "CURL_CA_BUNDLE");
    if (s.ca_file.empty())
        s.ca_file = value_of(env, "SSL_CERT_FILE");

    s.endpoint = value_of(env, "AWS_ENDPOINT_URL");
    while (!s.endpoint.empty() && s.endpoint.back() == '/')
        s.endpoint.pop_back();
    if (!s.endpoint.empty()) {
        std::string_view e = s.endpoint;
        size_t host = e.starts_with("https://") ? 8 : e.starts_with("http://") ? 7 : 0;
        if (host == 0 || e.size() == host || e.find_first_of("/?#", host) != std::string_view::npos)
            return setting_failure("AWS_ENDPOINT_URL " + s.endpoint + " is not an http or https URL of a host.");
    }

    s.credentials.access_key = value_of(env, "AWS_ACCESS_KEY_ID");
    if (!s.credentials.access_key.empty()) {
        s.credentials.secret_key.text = value_of(env, "AWS_SECRET_ACCESS_KEY");
        s.credentials.session_token.text = value_of(env, "AWS_SESSION_TOKEN");
        if (s.credentials.secret_key.text.empty())
            return setting_failure("AWS_ACCESS_KEY_ID is set, but AWS_SECRET_ACCESS_KEY is not.");
        return s;
    }

    std::string profile = value_of(env, "AWS_PROFILE");
    bool named = !profile.empty();
    if (!named)
        profile = "default";
    std::string path = value_of(env, "AWS_SHARED_CREDENTIALS_FILE");
    if (path.empty()) {
        std::string home = value_of(env, "HOME");
        if (!home.empty())
            path = home + "/.aws/credentials";
    }
    std::string text;
    if (!path.empty()) {
        // Read into one string, and no stream's buffer, so that the keys
        // can be wiped when they have been taken.
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
        if (size > 0) {
            text.resize(static_cast<size_t>(size));
            in.seekg(0);
            if (!in.read(text.data(), size))
                text.clear();
        }
    }
    bool found = read_profile(text, profile, s.credentials);
    wipe_bytes(text.data(), text.size());
    if (named && !found)
        return setting_failure("AWS_PROFILE names profile " + profile + ", which " +
                               (path.empty() ? std::string("no credentials file") : path) + " does not have.");
    if (!s.credentials.access_key.empty() && s.credentials.secret_key.text.empty())
        return setting_failure("Profile " + profile + " of " + path + " has no aws_secret_access_key.");
    return s;
}

} // namespace remote
