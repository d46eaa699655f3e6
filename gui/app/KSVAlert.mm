#include "app/KSVAlert.h"

#include "app/dispatch.h"

namespace {

NSAlert* g_current = nil;

}  // namespace

// Receives the end of a sheet and runs its completion. Its methods carry no C++ types: the
// runtime cannot encode them.
@interface KSVAlertEnd : NSObject {
  void* m_done;  // a ksv_alert_done
}
- (id)initWithDone:(void*)done;
- (void)alertDidEnd:(NSAlert*)alert returnCode:(NSInteger)code contextInfo:(void*)info;
@end

@implementation KSVAlertEnd
- (id)initWithDone:(void*)done {
  if ((self = [super init])) m_done = done;
  return self;
}
- (void)alertDidEnd:(NSAlert*)alert returnCode:(NSInteger)code contextInfo:(void*)info {
  (void)info;
  if (g_current == alert) g_current = nil;
  [[alert window] orderOut:nil];
  const long result = code == NSAlertDefaultReturn ? 1 : 0;
  ksv_alert_done* done = static_cast<ksv_alert_done*>(m_done);
  m_done = 0;
  if (*done) gui::run_task([=] { (*done)(result); });
  delete done;
  [alert release];
  [self release];
}
- (void)dealloc {
  delete static_cast<ksv_alert_done*>(m_done);
  [super dealloc];
}
@end

void ksv_alert_sheet(NSWindow* window, NSString* message, NSString* button, NSString* alternate, NSString* text,
                     ksv_alert_done done) {
  NSAlert* alert = [[NSAlert alertWithMessageText:message
                                    defaultButton:button
                                  alternateButton:alternate
                                      otherButton:nil
                        informativeTextWithFormat:@"%@", text] retain];
  KSVAlertEnd* end = [[KSVAlertEnd alloc] initWithDone:new ksv_alert_done(std::move(done))];
  g_current = alert;
  [alert beginSheetModalForWindow:window
                    modalDelegate:end
                   didEndSelector:@selector(alertDidEnd:returnCode:contextInfo:)
                      contextInfo:0];
}

NSAlert* ksv_current_alert() { return g_current; }
