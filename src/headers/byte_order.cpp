// Fields are loaded with memcpy into fixed-width integers (the offsets in a
// header are not aligned) and swapped when the file's order is not the
// host's. The swap decision takes the host order as a parameter so that the
// big-endian branch can be exercised on any machine.
#include "headers.h"

#include <cstring>

bool host_is_little_endian()
{
    const unsigned char bytes[2] = {0x00, 0x01};
    uint16_t v;
    std::memcpy(&v, bytes, sizeof v);
    return (v & 1u) == 0;
}

static uint16_t swap_u16(uint16_t v)
{
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

static uint32_t swap_u32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

static uint64_t swap_u64(uint64_t v)
{
    return (static_cast<uint64_t>(swap_u32(static_cast<uint32_t>(v))) << 32) |
           swap_u32(static_cast<uint32_t>(v >> 32));
}

uint16_t to_host_u16(uint16_t raw, bool file_le, bool host_le)
{
    return file_le == host_le ? raw : swap_u16(raw);
}

uint32_t to_host_u32(uint32_t raw, bool file_le, bool host_le)
{
    return file_le == host_le ? raw : swap_u32(raw);
}

uint64_t to_host_u64(uint64_t raw, bool file_le, bool host_le)
{
    return file_le == host_le ? raw : swap_u64(raw);
}

template <typename T> static T load_raw(byte_source &f)
{
    unsigned char bytes[sizeof(T)];
    take_bytes(f, bytes, sizeof bytes);
    T v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// Reinterprets the host-order bits as the field's type (signed or double).
template <typename To, typename From> static To as(From u)
{
    static_assert(sizeof(To) == sizeof(From));
    To v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

int16_t read_le16(byte_source &f, bool host_le)
{
    return as<int16_t>(to_host_u16(load_raw<uint16_t>(f), true, host_le));
}

int32_t read_le32(byte_source &f, bool host_le)
{
    return as<int32_t>(to_host_u32(load_raw<uint32_t>(f), true, host_le));
}

int32_t read_be32(byte_source &f, bool host_le)
{
    return as<int32_t>(to_host_u32(load_raw<uint32_t>(f), false, host_le));
}

double read_le_double(byte_source &f, bool host_le)
{
    return as<double>(to_host_u64(load_raw<uint64_t>(f), true, host_le));
}
