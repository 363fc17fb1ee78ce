// A missing .prj written beside its set, so that the set carries its
// system wherever it is copied next. The file is only ever made, never
// replaced: a .prj that appeared since the plan was written is someone's,
// and a set inside an archive or at a URL is not ours to change.
#include "plan.h"

#include "whole_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace plan {

namespace {

// The .prj's path in the letter case of the main file's suffix, and the
// path in the other case, which the reader would find as well.
std::pair<std::string, std::string> prj_paths(const std::string &shp)
{
    std::string base = shp, suffix;
    if (shp.size() >= 4 && shp[shp.size() - 4] == '.') {
        suffix = shp.substr(shp.size() - 4);
        bool shp_suffix = true;
        for (size_t i = 1; i < 4; i++)
            shp_suffix = shp_suffix && (suffix[i] | 0x20) == "shp"[i - 1];
        if (shp_suffix)
            base.resize(shp.size() - 4);
        else
            suffix.clear();
    }
    if (suffix == ".SHP")
        return {base + ".PRJ", base + ".prj"};
    return {base + ".prj", base + ".PRJ"};
}

failure not_written(const std::string &message, const std::string &file, int error = 0)
{
    return input_failure(message, file, error ? std::strerror(error) : std::string());
}

} // namespace

fault prj_refusal(const std::string &shp, place_kind where)
{
    if (where == place_kind::archive)
        return input_failure("A .prj is never written inside an archive.", shp, {}, false);
    if (where == place_kind::url)
        return input_failure("A .prj is never written at a URL.", shp, {}, false);
    auto [path, other] = prj_paths(shp);
    struct stat st;
    if (::lstat(other.c_str(), &st) == 0)
        return not_written("The file " + other + " is there already: no .prj is written beside it.", other);
    if (::lstat(path.c_str(), &st) == 0)
        return not_written("The file " + path + " is there already: it is not replaced.", path);
    return std::nullopt;
}

fault write_prj(const std::string &shp, place_kind where, std::string_view text)
{
    // Looked at again here: a file that appears after the look is still
    // never replaced, as O_EXCL makes only a file that is not there.
    if (fault f = prj_refusal(shp, where))
        return f;
    auto [path, other] = prj_paths(shp);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        int error = errno;
        if (error == EEXIST)
            return not_written("The file " + path + " is there already: it is not replaced.", path);
        return not_written("File create failed for file " + path + ".", path, error);
    }
    bool whole = move_whole(text.data(), text.size(), [fd](const char *p, size_t n) { return ::write(fd, p, n); });
    int error = whole ? 0 : (errno ? errno : EIO);
    if (::close(fd) != 0 && whole) {
        whole = false;
        error = errno;
    }
    if (!whole) {
        ::unlink(path.c_str());
        return not_written("Write error on file " + path + ".", path, error);
    }
    return std::nullopt;
}

} // namespace plan
