#import <AppKit/AppKit.h>

#include "app/KSVAppDelegate.h"

int main(int argc, char** argv) {
  NSAutoreleasePool* pool = [NSAutoreleasePool new];
  [NSApplication sharedApplication];
  // The windows are built in code, so the delegate is made here rather than by an interface file.
  KSVAppDelegate* delegate = [[KSVAppDelegate alloc] init];
  [NSApp setDelegate:delegate];
  [pool release];
  return NSApplicationMain(argc, const_cast<const char**>(argv));
}
