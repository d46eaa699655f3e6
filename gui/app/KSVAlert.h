// Alerts shown as sheets on a window, with a C++ completion.
#pragma once

#import <AppKit/AppKit.h>

#include <functional>

// The completion gets 1 for the default button, 0 for the alternate one.
using ksv_alert_done = std::function<void(long result)>;

// Shows an alert with the message, a default button, an optional alternate button (nil for
// none) and the text as a sheet on the window; done (may be empty) runs on the main thread
// when it is closed.
void ksv_alert_sheet(NSWindow* window, NSString* message, NSString* button, NSString* alternate, NSString* text,
                     ksv_alert_done done = nullptr);

// The alert shown at the moment, or nil.
NSAlert* ksv_current_alert();
