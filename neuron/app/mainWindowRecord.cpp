/*
 * Holds a pointer to the current window record without owning it.
 */
#include "neuron/app/mainWindowRecord.h"

namespace {
tagMainWindow* g_currentRecord = nullptr;
}

tagMainWindow* app_current_main_window()
{
    return g_currentRecord;
}

void app_set_current_main_window(tagMainWindow* record)
{
    g_currentRecord = record;
}
