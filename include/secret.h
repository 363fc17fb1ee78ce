// Secrets in memory: overwritten as soon as they have served, in a way no
// optimiser drops as a dead store.
#pragma once

#include <cstddef>
#include <string>

/// Overwrites n bytes at p with zeros.
inline void wipe_bytes(char *p, size_t n)
{
    volatile char *v = p;
    for (size_t i = 0; i < n; i++)
        v[i] = 0;
}

/// The -p password. It is moved out of argv when the command line is read
/// and wiped as soon as the connection is made; nothing prints it.
struct secret {
    std::string text;
    bool given = false;
    /// Overwrites the text and gives its memory back.
    void wipe()
    {
        wipe_bytes(text.data(), text.size());
        std::string().swap(text);
    }
};
