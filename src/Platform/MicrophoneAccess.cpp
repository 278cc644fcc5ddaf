/*
 * Grants each microphone request without asking the system; an empty callback is ignored.
 */
#include "Platform/MicrophoneAccess.h"

namespace wf {

void SessionMicrophoneAccess::requestAccess(std::function<void(bool granted)> onAnswer) {
    if (onAnswer) {
        onAnswer(true);
    }
}

} // namespace wf
