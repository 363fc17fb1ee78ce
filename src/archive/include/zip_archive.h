// Sets inside zip archives, read where they lie: a run never extracts a
// member, it inflates the first bytes the reports need and no more, so an
// archive whose members claim sizes they do not have costs no more than
// those bytes. libzip is loaded by the runs that meet an archive, and by no
// other.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// Returns true when a name ends in ".zip" in any letter case.
bool has_zip_suffix(std::string_view name);

/// Returns the length of the archive part of path, when path runs through
/// an archive ("data.zip/inner/roads": 8), that is, when a leading part of
/// it ending in ".zip" (any letter case) is a file; else 0.
size_t archive_prefix(const std::string &path);

/// Returns true when path is a file whose name ends in ".zip" (any case).
bool is_archive(const std::string &path);

/// One set inside an archive: its member path without the extension, and
/// the extension its main file has there (".shp", ".SHP", ...).
struct archive_set {
    std::string member_base;
    std::string suffix;
};

/// Returns the sets of an archive (members whose names end in .shp in any
/// letter case), in byte order of their paths. Ends the run with a message
/// when the archive cannot be read, holds no set, or when a member's name
/// is absolute, climbs out with "..", or is not UTF-8.
std::vector<archive_set> archive_sets(const std::string &archive);

/// Reads the first want bytes of member (fewer when it is shorter) into out.
/// Returns 0, or ENOENT when the archive has no such member. Ends the run
/// with a message when the member cannot be read (an encrypted member, data
/// cut short or failing its checksum where it is read).
int read_member(const std::string &archive, const std::string &member, size_t want, std::string &out);

/// Closes the archives held open: the next read opens them again.
void close_archive();
