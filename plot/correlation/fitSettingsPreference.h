#pragma once
// The program's default fit settings in the preference file: record 2800,
// one fit settings record (tag 8), read at launch into the default block and
// written from it on every save.
#include "foundation/PreferenceFile.h"
#include "foundation/fcsSettings.h"

namespace kv::corr {

struct FitSettings;

// The fit settings as the numbered members of their stored record (tag 8),
// and back (a component count held to 1 .. 3, the evaluation mode 0).
fcsSettings toBlock(const FitSettings& s);
void fromBlock(const fcsSettings& b, FitSettings& s);

PreferenceRecord fitSettingsPreferenceRecord();
void addFitSettingsPreferenceRecord();

} // namespace kv::corr
