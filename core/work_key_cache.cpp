/*
 * Keeps one expanded RC6 schedule per table slot, and rebuilds it only when the slot's key differs
 * from the one it was built from.
 */
#include "core/work_key_cache.h"

#include <algorithm>

namespace kv {

const SubKeys& WorkKeyCache::Expanded(std::size_t slot, std::size_t length, const Rc6Key& key) {
    // Grows straight to the table's length, so slot 3 in a table of 10 makes 10 entries and later
    // slots need no further resize.
    if (slot >= entries_.size()) entries_.resize(std::max(length, slot + 1));
    Entry& entry = entries_[slot];
    if (!entry.built || entry.key != key) {
        entry.keys = Rc6KeySetup(key);
        entry.key = key;
        entry.built = true;
    }
    return entry.keys;
}

}  // namespace kv
