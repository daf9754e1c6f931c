/*
 * Exposes the user's default Windows language identifier.
 */
#include "platform/locale.h"

#include <windows.h>

namespace platform {

uint16_t GetUserDefaultLangID() {
    return ::GetUserDefaultLangID();
}

}  // namespace platform
