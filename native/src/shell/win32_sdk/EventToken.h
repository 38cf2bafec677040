// The Windows SDK's event registration token, which WebView2.h includes and
// mingw-w64 does not provide: the handle that add_* calls hand back for the
// matching remove_* call.
#pragma once

typedef struct EventRegistrationToken {
    __int64 value;
} EventRegistrationToken;
