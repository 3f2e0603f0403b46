#pragma once
// XInput 2 raw events of every master device, selected on the root window of a connection of
// the caller's own: what the desktop's pointer and keys did, wherever they did it.
#include "core/result.hpp"

typedef struct _XDisplay Display;  // Xlib's; the callers include Xlib themselves

namespace tovalin::platform {

// Selects raw events of `event_type` (XI_RawKeyPress, XI_RawMotion…); gives the XInput
// extension's opcode, which the events carry. Fails without XInput 2.
Result<int> select_raw_events(Display* display, int event_type);

}  // namespace tovalin::platform
