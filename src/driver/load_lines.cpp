// Each line must run as printed: the file as spelled on disk (a name that
// begins with "-" behind "./"), an archive's member through GDAL's /vsizip/,
// a table of its own for each set, the encoding shp2pgsql cannot find by
// itself, and the database as one connection string whose values libpq can
// never read as other parameters. No password is ever printed: psql takes
// it from PGPASSWORD, ~/.pgpass or the terminal.
//
// And each must fail loudly: a load that stops half-way ends the line with
// a status other than 0 and leaves no table. The dump of a set is one
// transaction that the dump itself opens and commits, so a dump cut short
// is rolled back when psql reaches its end; psql stops at the first error;
// and the pipe runs under bash's pipefail, which the line sets itself so
// that it can be pasted alone into any shell. The pipe is bash's script,
// the same for every set, and the set's words follow it as its arguments:
// each is quoted once, whatever its bytes, never inside another quoting.
#include "load_lines.h"

#include "catalogue.h"
#include "front.h"
#include "headers.h"
#include "remote.h"
#include "sqlrt.h"
#include "zip_archive.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iconv.h>

load_set load_set_of(int32_t number, const file_read *files, const dbf_header &header)
{
    load_set s;
    s.number = number;
    s.main = files[file_shp].path;
    s.archive_size = files[file_shp].set ? files[file_shp].set->archive_size : 0;
    byte_source shp{files[file_shp].bytes.view(), 32};
    s.shape_type = read_le32(shp, host_is_little_endian());
    std::span<const unsigned char> dbf = files[file_dbf].bytes.view();
    s.language_driver = dbf.size() > 29 ? dbf[29] : 0;
    auto quoted = std::find_if(header.fnam.begin(), header.fnam.end(),
                               [](const std::string &name) { return name.find('"') != std::string::npos; });
    if (quoted != header.fnam.end())
        s.quoted_field = *quoted;
    return s;
}

std::string code_page_text(archive_shelf &archives, const load_set &s)
{
    return read_code_page(archives, s.main.substr(0, s.main.size() - 4), s.archive_size);
}

static std::string upper(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Whether iconv, which shp2pgsql converts with, knows the encoding.
static bool iconv_knows(const std::string &name)
{
    iconv_t cd = ::iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    ::iconv_close(cd);
    return true;
}

std::string encoding_to_tell(const std::string &code_page, int language_driver, std::string &note)
{
    note.clear();
    std::string cpg = upper(code_page);
    bool numeric = !cpg.empty() && cpg.find_first_not_of("0123456789") == std::string::npos;
    if (cpg.empty() || (numeric && cpg.size() != 5)) {
        // shp2pgsql reads a numeric .cpg and the language driver byte
        // itself; with neither, it takes the text for UTF-8.
        if (cpg.empty() && language_driver == 0)
            note = "it names no encoding (no .cpg, no language driver byte): shp2pgsql reads its text as UTF-8; "
                   "if it is not, add -W and its encoding (-W LATIN1, -W CP850)";
        return {};
    }
    std::string name;
    if (numeric) {
        // ESRI's 88591 .. 88599 are ISO 8859-1 .. 9.
        if (cpg.compare(0, 4, "8859") == 0)
            name = "ISO-8859-" + cpg.substr(4);
    } else if (cpg == "UTF8" || cpg == "UTF-8") {
        name = "UTF-8";
    } else if (cpg.rfind("ANSI ", 0) == 0 || cpg.rfind("OEM ", 0) == 0) {
        name = "CP" + cpg.substr(cpg.find(' ') + 1);
    } else if (cpg.rfind("CP ", 0) == 0) {
        name = "CP" + cpg.substr(3);
    } else if (cpg.rfind("8859-", 0) == 0) {
        name = "ISO-" + cpg;
    } else {
        name = cpg;
    }
    if (name.empty() || !iconv_knows(name)) {
        note = "its .cpg names an encoding iconv does not know (" + code_page +
               "): add -W with the encoding's iconv name";
        return {};
    }
    return name;
}

// The table a set would have: its file's name, in the letters and digits
// PostgreSQL takes without quotes.
std::string wanted_table(const load_set &s)
{
    size_t slash = s.main.rfind('/');
    std::string base = s.main.substr(slash == std::string::npos ? 0 : slash + 1);
    base = base.substr(0, base.size() - 4);
    std::string table;
    for (char c : base) {
        auto u = static_cast<unsigned char>(c);
        table += std::isalnum(u) && u < 0x80 ? static_cast<char>(std::tolower(u)) : '_';
    }
    if (table.empty() || std::isdigit(static_cast<unsigned char>(table[0])))
        table = "t_" + table;
    return table.substr(0, 56);
}

// Names compare as the database compares them: a GeoPackage's in any
// letter case (of ASCII letters, as SQLite's do).
static std::string lower_ascii(std::string name)
{
    for (char &c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

void table_names::held(const std::vector<std::string> &names, bool any_case)
{
    any_case_ = any_case;
    for (const std::string &n : names)
        held_.emplace(any_case ? lower_ascii(n) : n, n);
}

bool table_names::taken(const std::string &name, std::string &held_name) const
{
    if (given_.count(name))
        return true;
    auto held = held_.find(any_case_ ? lower_ascii(name) : name);
    if (held == held_.end())
        return false;
    if (held_name.empty())
        held_name = held->second;
    return true;
}

std::string table_names::give(const std::string &wanted, std::string &held_name)
{
    // PostgreSQL cuts a longer name to 63 bytes, which could make it
    // another's: the number goes within them.
    constexpr size_t longest = 63;
    held_name.clear();
    std::string name = wanted.substr(0, longest);
    for (int n = 2; taken(name, held_name); n++) {
        // Appended, not joined with +: GCC 12 warns falsely of overlapping
        // copies in the joined form (-Wrestrict).
        std::string number(1, '_');
        number.append(std::to_string(n));
        name.assign(wanted, 0, longest - number.size());
        name.append(number);
    }
    given_.insert(name);
    return name;
}

// A path as a command's operand: one that begins with "-" would be read as
// a switch.
static std::string operand(const std::string &path)
{
    return shell_word(!path.empty() && path[0] == '-' ? "./" + path : path);
}

// The archive or file of a set at a URL, as the run names it; empty for a
// set on disk.
static std::string url_of(const load_set &s)
{
    std::string archive = s.archive_size ? s.main.substr(0, s.archive_size) : s.main;
    return remote::names_url(archive) ? archive : std::string();
}

// What ogr2ogr must be told to read a set at a URL, as the words of
// --config options: GDAL knows nothing of AWS_ENDPOINT_URL, so the
// endpoint and its addressing are said in its own names. No key is among
// them: GDAL reads the keys from the environment itself, so the line can be
// shown.
static std::vector<std::string> gdal_config_of(const load_set &s)
{
    std::string url = url_of(s);
    if (url.empty())
        return {};
    auto env = [](const char *name) -> const char * { return std::getenv(name); };
    result<remote::settings> settings = remote::read_settings(env);
    result<remote::location> where = remote::parse_location(url);
    if (!settings || !where)
        return {};
    std::vector<std::string> words;
    for (const auto &[name, value] : remote::gdal_options(*settings, env)) {
        // Over HTTP(S), only the certificates matter.
        if (where->scheme != remote::scheme::s3 && name != "CURL_CA_BUNDLE")
            continue;
        words.insert(words.end(), {"--config", name, value});
    }
    return words;
}

// The words, each as the shell reads it, after a blank each.
static std::string as_words(const std::vector<std::string> &words)
{
    std::string line;
    for (const std::string &w : words)
        line.append(" ").append(shell_word(w));
    return line;
}

std::string gdal_open_path(const load_set &s)
{
    std::string archive = s.archive_size ? s.main.substr(0, s.archive_size) : s.main;
    std::string member = s.archive_size ? s.main.substr(s.archive_size + 1) : std::string();
    std::replace(member.begin(), member.end(), '\\', '/');
    if (remote::names_url(archive))
        if (result<remote::location> where = remote::parse_location(archive))
            return remote::gdal_path(*where, member);
    return s.archive_size ? "/vsizip/" + archive + "/" + member : s.main;
}

// The set's main file as a word GDAL opens it by. Where GDAL's reading of
// a backslash gives another file of the archive the set's name too (a set
// of the run, or a file beside the member), GDAL opens whichever comes
// first, so the set has no such path: empty then, and why says so.
static std::string gdal_source(archive_shelf &archives, const load_set &s,
                               const std::unordered_map<std::string, int> &paths, std::string &why)
{
    if (!s.archive_size)
        return url_of(s).empty() ? operand(s.main) : shell_word(gdal_open_path(s));
    std::string path = gdal_open_path(s);
    std::string archive = s.main.substr(0, s.archive_size), member = s.main.substr(s.archive_size + 1);
    std::string clash;
    if (paths.at(path) > 1) {
        clash = "names another set of the archive too";
    } else if (member.find('\\') != std::string::npos) {
        std::string base = path.substr(path.size() - member.size(), member.size() - 4);
        for (const char *suffix : {".shp", ".shx", ".dbf", ".prj", ".cpg", ".SHP", ".SHX", ".DBF", ".PRJ", ".CPG"})
            if (clash.empty() && archive_may_hold(archives, archive, base + suffix))
                clash = "would read the archive's member " + base + suffix + " for it";
    }
    if (clash.empty())
        return shell_word(path);
    why = "it cannot be loaded from the archive: GDAL reads a backslash in a member's name as a slash, so " + path +
          " " + clash + "; extract the set and load its files";
    return {};
}

// A value as libpq reads it in a connection string: as it stands when it
// holds nothing libpq reads otherwise, else in single quotes with quotes and
// backslashes escaped.
static std::string libpq_value(const std::string &value)
{
    if (!value.empty() && value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                                  "._-/:,@") == std::string::npos)
        return value;
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

std::string psql_conninfo(const options &opt)
{
    std::string conninfo = "dbname=" + libpq_value(opt.database ? opt.database : "");
    std::vector<sqlrt::server> servers;
    std::string why;
    if (opt.server && sqlrt::parse_servers(opt.server, servers, why)) {
        std::string hosts, ports;
        bool any_port = false;
        for (size_t i = 0; i < servers.size(); i++) {
            hosts += (i ? "," : "") + servers[i].host;
            ports += (i ? "," : "") + servers[i].port;
            any_port |= !servers[i].port.empty();
        }
        conninfo += " host=" + libpq_value(hosts);
        if (any_port)
            conninfo += " port=" + libpq_value(ports);
        // A load writes: of a list, only the primary will take it.
        if (servers.size() > 1)
            conninfo += " target_session_attrs=read-write";
    }
    // A load writes: of a list the service may name, only the primary
    // will take it.
    if (opt.service)
        conninfo += " service=" + libpq_value(opt.service) + " target_session_attrs=read-write";
    if (opt.user)
        conninfo += " user=" + libpq_value(opt.user);
    return conninfo;
}

// Whether GDAL must be told to write the set's records as multi types: a
// set of lines or polygons mixes single and multi-part records, which a
// column of one of the types would refuse, as shp2pgsql's column never
// does.
static bool promoted(const load_set &s)
{
    switch (s.shape_type) {
    case 3: case 5: case 13: case 15: case 23: case 25: // lines and polygons, with Z, with M
        return true;
    default:
        return false;
    }
}

// The line that pipes a dump into psql: script is bash's, run under
// pipefail, in which "$1" is the set's file, "$2" the database and "$3"
// the encoding, or "${@:3}" the more words, given as the words that follow.
static std::string piped(const std::string &script, const std::string &source, const std::string &conninfo,
                         const std::string &encoding, const std::vector<std::string> &more = {})
{
    // Appended, not joined with +: GCC 12 warns falsely of overlapping
    // copies in the joined form (-Wrestrict).
    std::string line = "bash -o pipefail -c '";
    line.append(script).append(" | psql -v ON_ERROR_STOP=1 \"$2\"' load ").append(source);
    line.append(" ").append(shell_word(conninfo));
    if (!encoding.empty())
        line.append(" ").append(shell_word(encoding));
    line.append(as_words(more));
    return line;
}

// Adds a sentence to a note.
static void add_note(std::string &note, const std::string &more)
{
    note += (note.empty() ? "" : "; ") + more;
}

std::vector<load_line> load_lines(const options &opt, catalogue_kind kind, int64_t srid,
                                  const std::string &auth_name, const std::string &auth_code,
                                  const std::vector<load_set> &sets, table_names &names)
{
    std::vector<load_line> lines;
    bool gpkg = kind == catalogue_kind::geopackage;
    if (gpkg && (auth_name.empty() || auth_name == "NONE" || srid <= 0))
        return lines;
    std::string conninfo = psql_conninfo(opt);
    std::unordered_map<std::string, int> paths;
    for (const load_set &s : sets)
        paths[gdal_open_path(s)]++;
    archive_shelf archives; // the reader's went with it: the few members asked of open theirs again
    for (const load_set &s : sets) {
        load_line l;
        l.set = s.number;
        std::string held;
        l.table = names.give(wanted_table(s), held);
        std::string unopened;
        std::string source = gdal_source(archives, s, paths, unopened);
        if (source.empty()) {
            l.note = unopened;
        } else if (gpkg) {
            // ogr2ogr writes the layer itself, and ends with a status
            // other than 0 where it cannot (a layer of the name held).
            l.command = "ogr2ogr" + as_words(gdal_config_of(s)) + " -update -f GPKG " + operand(opt.database) + " " + source +
                        " -nln " + l.table +
                        (promoted(s) ? " -nlt PROMOTE_TO_MULTI" : "") + " -a_srs " +
                        shell_word(auth_name + ":" + auth_code);
        } else if (s.archive_size || !s.quoted_field.empty() || !url_of(s).empty()) {
            // shp2pgsql cannot read an archive or a URL, and puts a field's name in
            // double quotes without doubling one inside it; GDAL's dump for
            // PostgreSQL reads both (and the encoding) and writes what
            // shp2pgsql would, its rows as COPY's as shp2pgsql -D writes
            // them, in one transaction with the table.
            std::vector<std::string> config = gdal_config_of(s);
            l.command = piped(std::string("ogr2ogr") + (config.empty() ? "" : " \"${@:3}\"") +
                                  " --config PG_USE_COPY YES -f PGDUMP /vsistdout/ \"$1\" -nln " + l.table +
                                  (promoted(s) ? " -nlt PROMOTE_TO_MULTI" : "") +
                                  " -lco GEOMETRY_NAME=geom -lco DROP_TABLE=OFF -lco SRID=" + std::to_string(srid),
                              source, conninfo, {}, config);
            if (!s.archive_size && !s.quoted_field.empty())
                l.note = "its field " + s.quoted_field +
                         " holds a double quote, which shp2pgsql would write into SQL that does not run: GDAL loads it";
        } else {
            // Read here, by the runs that print such a line alone.
            std::string encoding = encoding_to_tell(code_page_text(archives, s), s.language_driver, l.note);
            // -D: the rows as COPY's, not a statement each; -I: the
            // spatial index.
            l.command = piped("shp2pgsql -D -I -s " + std::to_string(srid) + (encoding.empty() ? "" : " -W \"$3\"") +
                                  " \"$1\" " + l.table,
                              operand(s.main), conninfo, encoding);
        }
        if (!held.empty() && !l.command.empty())
            add_note(l.note, std::string("the database holds ") + (gpkg ? "a layer " : "a table ") + held +
                                 " already: the set goes into " + l.table);
        lines.push_back(std::move(l));
    }
    return lines;
}
