/*
 * Connects a key source to the hotkey handler: raw events pass through a translator made for each
 * install, and a stop reported by the source reaches the same handler as HotkeyTapDisabled. The
 * key state class asks a source directly, after converting chord codes to Linux codes.
 */
#include "Hotkey/SystemHotkeyEventTap.h"

#include "Hotkey/KeyEventTranslator.h"
#include "Hotkey/LinuxKeyCodes.h"

namespace wf {

QString hotkeyErrorCaseName(HotkeyError) {
    return QStringLiteral("tapCreateFailed");
}

bool SystemHotkeyEventTap::isInstalled() const {
    std::lock_guard guard(lock_);
    return isInstalled_;
}

bool SystemHotkeyEventTap::isEnabled() const {
    return isInstalled() && source_->isEnabled();
}

std::expected<void, HotkeyError> SystemHotkeyEventTap::install(Handler handler) {
    // A new translator starts with no modifier held; only the caps lock state is taken over from
    // the source.
    auto translator = std::make_shared<KeyEventTranslator>(source_->isCapsLockOn());
    auto shared = std::make_shared<Handler>(std::move(handler));
    auto started = source_->start(
        [translator, shared](const RawKeyEvent& raw) {
            if (auto event = translator->translate(raw)) {
                (void)(*shared)(*event); // cannot drop the event on Linux
            }
        },
        [shared](const QString& reason) { (void)(*shared)(HotkeyTapDisabled{reason}); });
    if (!started) {
        return std::unexpected(HotkeyError::tapCreateFailed);
    }
    std::lock_guard guard(lock_);
    isInstalled_ = true;
    return {};
}

void SystemHotkeyEventTap::setEnabled(bool enabled) {
    if (isInstalled()) {
        source_->setEnabled(enabled);
    }
}

void SystemHotkeyEventTap::uninstall() {
    {
        std::lock_guard guard(lock_);
        if (!isInstalled_) {
            return;
        }
        // Cleared before the source is stopped, so a second call, such as the destructor's,
        // returns early. stop() runs after the lock is released and does not block isInstalled()
        // on other threads.
        isInstalled_ = false;
    }
    source_->stop();
}

bool SystemHotkeyKeyState::isModifierDown(ModifierKey key) const {
    if (key == ModifierKey::capsLock) {
        return source_->isCapsLockOn();
    }
    return source_->isKeyDown(LinuxKeyCodes::linuxCode(key));
}

bool SystemHotkeyKeyState::isKeyDown(int keycode) const {
    const auto code = LinuxKeyCodes::toLinuxCode(keycode);
    return code && source_->isKeyDown(*code);
}

} // namespace wf
