#pragma once
// Each slot's expanded working key, kept beside the device table and never in its records
// (their bytes are the device file's). Expanding a key costs more than deciphering a keep-alive
// with it, so the worker expands it once per key instead of once per frame.
//
// An entry remembers the working key it was expanded from and is expanded again whenever the
// record's key or number give another one, whichever path changed them (registration, file
// load, grid command, a reference kept across calls): it never answers with an old schedule.
// Only TableAccess uses it, with Lock held.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/rc6.h"

namespace kv {

class WorkKeyCache {
public:
    // The schedule of `key` for `slot`, expanded now when the slot's entry holds another key.
    // `length` is the table's length, which bounds `slot`.
    const SubKeys& Expanded(std::size_t slot, std::size_t length, const Rc6Key& key);
    // The table was replaced or shrank: the entries' memory goes with it.
    void Clear() { entries_.clear(); }
    void Forget(std::size_t length) {
        if (entries_.size() > length) entries_.resize(length);
    }

private:
    struct Entry {
        Rc6Key key{};
        bool built = false;
        SubKeys keys;
    };
    std::vector<Entry> entries_;
};

}  // namespace kv
