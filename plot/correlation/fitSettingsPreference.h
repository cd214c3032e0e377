#pragma once
// The program's default fit settings in the preference file: record 2800,
// one fit settings record (tag 8), read at launch into the default block and
// written from it on every save.
#include "foundation/PreferenceFile.h"

namespace kv::corr {

PreferenceRecord fitSettingsPreferenceRecord();
void addFitSettingsPreferenceRecord();

} // namespace kv::corr
