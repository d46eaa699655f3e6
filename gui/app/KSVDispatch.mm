#import <AppKit/AppKit.h>

#include "app/KSVDispatch.h"
#include "app/dispatch.h"

// Carries one task to the main thread; run frees it.
// Method signatures carry no C++ types: the runtime cannot encode them.
@interface KSVTask : NSObject {
  void* m_task;  // a gui::task
}
- (id)initWithTask:(void*)t;
- (void)run;
@end

@implementation KSVTask
- (id)initWithTask:(void*)t {
  if ((self = [super init])) m_task = t;
  return self;
}
- (void)run {
  gui::task* t = static_cast<gui::task*>(m_task);
  m_task = 0;
  gui::run_task(*t);
  delete t;
}
- (void)dealloc {
  delete static_cast<gui::task*>(m_task);
  [super dealloc];
}
@end

namespace {

class main_thread_queue : public gui::i_main_queue {
public:
  main_thread_queue() {
    // The modal modes too: alerts run as modal sessions here, and posts must run under them.
    m_modes = [[NSArray alloc] initWithObjects:NSDefaultRunLoopMode, NSModalPanelRunLoopMode,
                                               NSEventTrackingRunLoopMode, nil];
  }

  void post(gui::task t) override {
    // Threads that the platform did not start must be made known to it before they send.
    GSRegisterCurrentThread();
    NSAutoreleasePool* pool = [NSAutoreleasePool new];
    KSVTask* carrier = [[KSVTask alloc] initWithTask:new gui::task(std::move(t))];
    [carrier performSelectorOnMainThread:@selector(run) withObject:nil waitUntilDone:NO modes:m_modes];
    [carrier release];
    [pool release];
  }

private:
  NSArray* m_modes;
};

}  // namespace

void ksv_install_main_queue() {
  static main_thread_queue* queue = new main_thread_queue;
  gui::set_main_queue(queue);
}
