#pragma once
// A host for tests whose windows are plain objects in a list the test keeps:
// windows come and go by the test's hand, and the host may say that its list
// changed (a version) or not. A window has no content view unless the test
// gives it one.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"

namespace kdtest {

struct ListedWindow : kv::host::Window {
    using Rect = kv::host::Rect;
    Rect f{0, 0, 300, 400};
    kv::host::WindowOwner* o = nullptr;
    Rect frame() const override { return f; }
    void setFrame(const Rect& r) override { f = r; }
    void setFrameOrigin(double x, double y) override { f.x = x, f.y = y; }
    void setFrameTopLeftPoint(double x, double y) override { f.x = x, f.y = y - f.h; }
    kv::host::View* contentView() override { return nullptr; }
    void setContentSize(double, double) override {}
    bool isVisible() const override { return true; }
    void show() override {}
    void orderOut() override {}
    void close() override {}
    int level() const override { return 0; }
    void setLevel(int) override {}
    std::string title() const override { return {}; }
    void setTitle(const std::string&) override {}
    Rect screenFrame() const override { return {0, 0, 1440, 900}; }
    Rect screenVisibleFrame() const override { return {0, 0, 1440, 878}; }
    kv::host::WindowOwner* owner() const override { return o; }
    void setOwner(kv::host::WindowOwner* owner) override { o = owner; }
};

struct ListedWindowsHost : kv::host::Host {
    std::vector<kv::host::Window*> list;
    std::optional<std::uint64_t> version;
    std::vector<kv::host::Screen> screens() const override { return {{{0, 0, 1440, 900}, {0, 0, 1440, 878}}}; }
    std::vector<kv::host::Window*> windows() const override { return list; }
    std::optional<std::uint64_t> windowListVersion() const override { return version; }
    kv::host::Window* mainWindow() const override { return nullptr; }
    kv::host::Window* keyWindow() const override { return nullptr; }
    std::unique_ptr<kv::host::Menu> createMenu(const std::string&) override { return nullptr; }
    kv::host::Point mouseLocation() const override { return {}; }
    unsigned modifierFlags() const override { return 0; }
    void beep() override {}
};

} // namespace kdtest
