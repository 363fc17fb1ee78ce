// How a set is named: the suffixes of its files and the spellings under
// which each is looked for, and what a name on the command line or in a
// list means.
#include "names.h"

#include "file_read.h"
#include "remote.h"
#include "suffixes.h"

#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <utility>

static const char *const lower_suffixes[set_file_count] = {".shp", ".shx", ".dbf", ".prj"};
static const char *const upper_suffixes[set_file_count] = {".SHP", ".SHX", ".DBF", ".PRJ"};

static bool same_ignoring_case(std::string_view a, const char *b)
{
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i])
            return false;
    }
    return true;
}

int extension_kind(std::string_view name)
{
    if (name.size() < 4)
        return -1;
    std::string_view ext = name.substr(name.size() - 4);
    for (int f = 0; f < set_file_count; f++)
        if (same_ignoring_case(ext, lower_suffixes[f]))
            return f;
    return -1;
}

const char *spelling(const set_name &set, int file, int k)
{
    const char *order[3] = {lower_suffixes[file], upper_suffixes[file], nullptr};
    if (set.named_file == file && set.named_suffix == order[1]) {
        std::swap(order[0], order[1]);
    } else if (set.named_file == file && set.named_suffix != order[0]) {
        order[0] = set.named_suffix.c_str();
        order[1] = lower_suffixes[file];
        order[2] = upper_suffixes[file];
    }
    return k >= 0 && k < 3 ? order[k] : nullptr;
}

const char *lower_spelling(int file)
{
    return lower_suffixes[file];
}

int url_spelling(const set_name &set, int file)
{
    int bit = file == set_file_count ? 12 : 3 * file;
    if (set.listed) {
        for (int k = 0; k < (file == set_file_count ? 2 : 3); k++)
            if (set.listed & (1u << (bit + k)))
                return k;
        return -1;
    }
    // The spelling the name carries first; the siblings in its case.
    bool upper = !set.named_suffix.empty() && set.named_suffix[1] >= 'A' && set.named_suffix[1] <= 'Z';
    return file != set.named_file && upper ? 1 : 0;
}

const char *code_page_suffix(int k)
{
    return k == 1 ? ".CPG" : ".cpg";
}

set_name name_set(const std::string &name)
{
    set_name set;
    int kind = extension_kind(name);
    std::string_view ext = kind < 0 ? std::string_view() : std::string_view(name).substr(name.size() - 4);
    if (remote::names_url(name)) {
        set.url = true;
        set.base = kind < 0 ? name : name.substr(0, name.size() - 4);
        set.bare = kind < 0;
        set.named_suffix = std::string(ext);
        set.named_file = kind;
        return set;
    }
    struct stat st;
    // Where roads.dbf.shp is a file, the name roads.dbf is that set's base
    // name, not the attribute table of roads.
    if (kind < 0 || (ext != ".shp" && ::stat((name + ".shp").c_str(), &st) == 0)) {
        set.base = name;
        set.bare = kind < 0;
        return set;
    }
    set.base = name.substr(0, name.size() - 4);
    set.named_suffix = std::string(ext);
    set.named_file = kind;
    return set;
}

set_name unreadable_name(const std::string &path, failure why)
{
    set_name set;
    set.base = path;
    set.bad = std::move(why);
    return set;
}

bool is_folder(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
