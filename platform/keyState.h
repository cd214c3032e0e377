#pragma once
// Which keys are held down now, by the key codes the program's code names
// (122 is F1). The toolkit side keeps the table current from its key events;
// model code only asks.
namespace kv::keys {

constexpr int keyF1 = 122;

bool isDown(int keyCode);
void setDown(int keyCode, bool down);

} // namespace kv::keys
