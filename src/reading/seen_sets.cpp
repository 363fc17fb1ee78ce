// The sets handed out so far, as fingerprints of their paths: a set named
// twice, under one spelling of its path or another, is read once.
#include "names.h"

#include <algorithm>
#include <functional>
#include <string_view>

// The path of a set as a key: "." steps and repeated slashes do not make
// another set (./a, .//a, a//b/./c). The last part is the start of the
// set's file names, not a step, and stays as it is.
static std::string set_key(const std::string &base)
{
    std::string key;
    key.reserve(base.size());
    if (!base.empty() && base[0] == '/')
        key += '/';
    size_t last = base.rfind('/');
    size_t from = 0;
    while (last != std::string::npos && from <= last) {
        size_t slash = base.find('/', from);
        std::string_view step(base.data() + from, slash - from);
        if (!step.empty() && step != ".") {
            key += step;
            key += '/';
        }
        from = slash + 1;
    }
    key.append(base, last == std::string::npos ? 0 : last + 1);
    return key;
}

uint64_t seen_sets::fingerprint(const std::string &base)
{
    // 0 marks a free slot, so no fingerprint is 0. Most paths are their
    // own key, and hash as it would.
    bool own_key = base.find("./") == std::string::npos && base.find("//") == std::string::npos;
    return (own_key ? std::hash<std::string_view>()(base) : std::hash<std::string>()(set_key(base))) | 1;
}

bool seen_sets::insert(const std::string &base)
{
    uint64_t print = fingerprint(base);
    if (2 * (count_ + 1) > slots_.size()) {
        std::vector<uint64_t> old(std::max<size_t>(64, 2 * slots_.size()), 0);
        old.swap(slots_);
        count_ = 0;
        for (uint64_t p : old)
            if (p)
                place(p);
    }
    return place(print);
}

bool seen_sets::place(uint64_t print)
{
    size_t mask = slots_.size() - 1;
    for (size_t at = print & mask;; at = (at + 1) & mask) {
        if (slots_[at] == print)
            return false;
        if (slots_[at] == 0) {
            slots_[at] = print;
            count_++;
            return true;
        }
    }
}

void seen_sets::erase(const std::string &base)
{
    uint64_t print = fingerprint(base);
    size_t mask = slots_.size() - 1, at = print & mask;
    while (slots_[at] != print) {
        if (slots_[at] == 0)
            return;
        at = (at + 1) & mask;
    }
    // Linear probing finds a print by walking from its home slot to it
    // without meeting a free slot: each print after the hole whose walk
    // would cross the hole moves into it.
    for (size_t next = (at + 1) & mask; slots_[next] != 0; next = (next + 1) & mask) {
        size_t home = slots_[next] & mask;
        bool crosses = at <= next ? (home <= at || home > next) : (home <= at && home > next);
        if (crosses) {
            slots_[at] = slots_[next];
            at = next;
        }
    }
    slots_[at] = 0;
    count_--;
}
