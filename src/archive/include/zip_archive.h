// Sets inside zip archives, read where they lie: a run never extracts a
// member. It reads an archive's end record and central directory, keeps the
// members that belong to shapefile sets, and reads of a member the first
// bytes the reports need, inflating no further, so an archive whose members
// claim sizes they do not have costs no more than those bytes. zlib is
// loaded by the runs that inflate a member, and by no other.
#pragma once

#include "failure.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// The most members an archive may declare: one that declares more is
/// refused before its directory is read.
inline constexpr size_t most_members = 1000000;

/// Returns true when a name ends in ".zip" in any letter case.
bool has_zip_suffix(std::string_view name);

/// Returns the length of the archive part of path, when path runs through
/// an archive ("data.zip/inner/roads": 8), that is, when a leading part of
/// it ending in ".zip" (any letter case) is a file; else 0.
size_t archive_prefix(const std::string &path);

/// Returns true when path is a file whose name ends in ".zip" (any case).
bool is_archive(const std::string &path);

/// The bytes of an object that is no local file (an archive at a URL, say),
/// read by ranges: each read may cost a request, so what is read is only
/// what the reports need.
class object_source {
  public:
    virtual ~object_source() = default;
    /// Returns the object's size in bytes.
    virtual uint64_t size() const = 0;
    /// Reads n bytes at offset into room; or why they cannot be read.
    virtual fault read(uint64_t offset, size_t n, unsigned char *room) = 0;
    /// Fetches the ranges (offset, length) together, ahead of the reads
    /// that will ask for them; a source whose reads cost little does
    /// nothing.
    virtual void prefetch(const std::vector<std::pair<uint64_t, size_t>> &ranges) { (void)ranges; }
};

/// Opens the object of a path that is no local file; null for one that is.
using object_opener = std::function<result<std::unique_ptr<object_source>>(const std::string &path)>;

/// One set inside an archive: its member path without the extension, and
/// the extension its main file has there (".shp", ".SHP", ...).
struct archive_set {
    std::string member_base;
    std::string suffix;
};

/// The archives a reader holds open and the room their members are read
/// into: a batch of sets is named (its archives listed) before it is read,
/// so the archives of a batch are held between the two, within bounds of
/// count, descriptors and bytes. Whoever reads archives owns one; what it
/// holds goes with it.
class archive_shelf {
  public:
    archive_shelf();
    ~archive_shelf();
    archive_shelf(const archive_shelf &) = delete;
    archive_shelf &operator=(const archive_shelf &) = delete;

    /// Returns the sets of an archive (members whose names end in .shp in
    /// any letter case), in byte order of their paths; or why there are
    /// none to read: the archive cannot be read, holds no set, declares
    /// more than most_members members, or holds a member of a set whose
    /// name is absolute, climbs out with "..", is not UTF-8 or is given
    /// twice.
    result<std::vector<archive_set>> sets(const std::string &archive);

    /// Reads the first want bytes of member (fewer when it is shorter) into
    /// out; then, when extent is given, as far as extent says of those
    /// bytes (no further when it says less), going on from where the first
    /// read stopped. Returns true, or false when the archive has no such
    /// member; or why the member cannot be read (encrypted, compressed in a
    /// way not read here, data cut short or failing its checksum where it
    /// is read). Where size is given, sets it to the member's size once
    /// inflated, as the archive's directory gives it.
    result<bool> read_member(const std::string &archive, const std::string &member, size_t want, std::string &out,
                             size_t (*extent)(std::string_view first) = nullptr, uint64_t *size = nullptr);

    /// From now on, opens through opener the archives it takes for objects
    /// elsewhere.
    void open_objects_with(object_opener opener);

    /// Ahead of the reads of the first bytes of members (want bytes of
    /// each, as read_member will be asked), has what they need fetched
    /// together where the archive is no local file: a batch of sets then
    /// costs one round of requests, not one request a member. Members the
    /// archive does not hold are passed over, and an archive that cannot be
    /// opened is left to the reads, which say why.
    void read_ahead(const std::string &archive, const std::vector<std::pair<std::string, size_t>> &members);

    /// Reads up to the first n bytes of the object of path into out through
    /// the opener: false when there is none for path; or why not.
    result<bool> read_object(const std::string &path, size_t n, std::string &out);

    struct state; // what the shelf holds, known to zip_archive.cpp alone

  private:
    std::unique_ptr<state> s_;
};
