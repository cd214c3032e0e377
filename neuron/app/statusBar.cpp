#include "neuron/app/statusBar.h"

std::string statusBarSetSlot(std::vector<std::string>& slots, const nschar* text, nsint slot)
{
    if (slots.size() < std::size_t(kStatusBarSlots))
        slots.resize(std::size_t(kStatusBarSlots));
    if (slot >= 0 && slot < kStatusBarSlots)
        slots[std::size_t(slot)] = text ? text : "";
    std::string line = slots[0];
    for (std::size_t i = 1; i < slots.size(); ++i)
        line += " " + slots[i];
    return line;
}
