#pragma once
// Preferences of one test alone: a fresh store is current for the object's
// life, and the store that was current before comes back afterwards, also when
// a test ends early.
#include "foundation/Pref.h"

struct OwnPrefs {
    PrefStore store;
    PrefStore* kept = PrefStore::current();
    OwnPrefs() { PrefStore::setCurrent(&store); }
    ~OwnPrefs() { PrefStore::setCurrent(kept); }
    OwnPrefs(const OwnPrefs&) = delete;
    OwnPrefs& operator=(const OwnPrefs&) = delete;
};
