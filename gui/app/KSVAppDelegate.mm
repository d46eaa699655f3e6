#include "app/KSVAppDelegate.h"

#include <string>
#include <vector>

#include "app/KSVAlert.h"
#include "app/KSVDispatch.h"
#include "app/app_core.h"
#include "app/data_folder.h"
#include "app/dispatch.h"
#include "app/key_files.h"
#include "app/miner_control.h"
#include "app/network_params.h"
#include "app/number_text.h"
#include "app/transfer_form.h"
#include "app/transfer_rows.h"
#include "app/ui_dump.h"
#include "app/wallet_button.h"
#include "app/wallet_controller.h"

namespace {

gui::app_core* core(void* p) { return static_cast<gui::app_core*>(p); }
gui::wallet_controller* wallet(void* p) { return static_cast<gui::wallet_controller*>(p); }

NSString* ns(const std::string& s) { return [NSString stringWithUTF8String:s.c_str()]; }

// A modal loop notices that it was stopped from a timer only at its next event.
void wake_modal_loop() {
  [NSApp postEvent:[NSEvent otherEventWithType:NSApplicationDefined location:NSZeroPoint modifierFlags:0 timestamp:0
                                  windowNumber:0 context:nil subtype:0 data1:0 data2:0]
           atStart:NO];
}

// The alert panel's button that answers with the code (the toolkit tags each with its answer),
// or nil.
NSButton* button_answering(NSView* view, NSInteger code) {
  if ([view isKindOfClass:[NSButton class]] && [static_cast<NSButton*>(view) action] != 0 && [view tag] == code)
    return static_cast<NSButton*>(view);
  NSArray* subviews = [view subviews];
  for (NSUInteger i = 0; i < [subviews count]; ++i)
    if (NSButton* b = button_answering([subviews objectAtIndex:i], code)) return b;
  return nil;
}

std::string utf8(NSString* s) {
  const char* c = [s UTF8String];
  return c ? c : "";
}

NSTextField* make_label(NSView* view, NSString* text, NSRect frame) {
  NSTextField* f = [[[NSTextField alloc] initWithFrame:frame] autorelease];
  [f setStringValue:text];
  [f setEditable:NO];
  [f setSelectable:NO];
  [f setBezeled:NO];
  [f setDrawsBackground:NO];
  [view addSubview:f];
  return f;
}

NSTextField* make_field(NSView* view, NSRect frame, BOOL editable) {
  NSTextField* f = [[[NSTextField alloc] initWithFrame:frame] autorelease];
  [f setEditable:editable];
  [f setSelectable:YES];
  [view addSubview:f];
  return f;
}

NSButton* make_button(NSView* view, NSString* title, NSRect frame, id target, SEL action) {
  NSButton* b = [[[NSButton alloc] initWithFrame:frame] autorelease];
  [b setTitle:title];
  [b setBezelStyle:NSRoundedBezelStyle];
  [b setTarget:target];
  [b setAction:action];
  [view addSubview:b];
  return b;
}

NSWindow* make_window(NSRect frame) {
  NSWindow* w = [[NSWindow alloc]
      initWithContentRect:frame
                styleMask:NSTitledWindowMask | NSClosableWindowMask | NSMiniaturizableWindowMask
                  backing:NSBackingStoreBuffered
                    defer:NO];
  // Closing hides the window; the Windows menu brings it back.
  [w setReleasedWhenClosed:NO];
  return w;
}

// A control's state with the text given; the tag, enabled and hidden flags are every control's.
gui::control_state control_state(NSString* name, NSControl* c, const char* kind, NSString* text) {
  gui::control_state s;
  s.name = utf8(name);
  s.kind = kind;
  s.text = utf8(text);
  s.tag = static_cast<long>([c tag]);
  s.enabled = [c isEnabled];
  s.hidden = [c isHidden];
  return s;
}

gui::control_state button_state(NSString* name, NSButton* b, const char* kind = "button") {
  return control_state(name, b, kind, [b title]);
}

gui::control_state field_state(NSString* name, NSTextField* f) { return control_state(name, f, "field", [f stringValue]); }

gui::window_state window_state(NSString* name, NSWindow* w) {
  gui::window_state s;
  s.name = utf8(name);
  s.title = utf8([w title]);
  s.visible = [w isVisible];
  s.key = [w isKeyWindow];
  return s;
}

}  // namespace

// Method signatures carry no C++ types (the runtime cannot encode them): the C++ side is
// reached through the functions below.
@interface KSVAppDelegate ()
- (void)buildWalletWindow;
- (void)buildMinerWindow;
- (void)buildMenu;
- (void)appendOutput:(NSString*)text;
- (void)armTestHook;
- (void)runTestHook:(NSTimer*)timer;
- (NSString*)uiStateJSON;
- (void)walletOpened;
- (void)transferSent;
- (void)importFromPanel:(BOOL)replacing;
@end

namespace {

// The wallet controller's changes, made on the main thread to the delegate's outlets.
class window_view : public gui::i_wallet_view {
public:
  explicit window_view(KSVAppDelegate* d) : m_d(d) {}
  void show_state(long tag) override { [[m_d walletActionButton] setTag:tag]; }
  void show_title(const std::string& title) override { [[m_d walletActionButton] setTitle:ns(title)]; }
  void show_button_enabled(bool enabled) override { [[m_d walletActionButton] setEnabled:enabled]; }
  void show_address(const std::string& text) override { [[m_d addressTextField] setStringValue:ns(text)]; }
  void show_balances(const std::string& total, const std::string& unlocked) override {
    [[m_d balanceTextField] setStringValue:ns(total)];
    [[m_d unlockedBalanceTextField] setStringValue:ns(unlocked)];
  }
  void show_rows() override { [[m_d transactionTable] reloadData]; }
  void show_wallet_open() override { [m_d walletOpened]; }
  void show_transfer_sent() override { [m_d transferSent]; }
  void show_alert(const std::string& message, const std::string& text) override {
    ksv_alert_sheet([m_d window], ns(message), @"OK", nil, ns(text));
  }

private:
  KSVAppDelegate* m_d;
};

}  // namespace

// The setters that GCC synthesizes for assign properties do not mark their parameter used.
#pragma GCC diagnostic ignored "-Wunused-parameter"

// The test hook's choice in an open or save panel, made as a user makes it: the file selected
// in the panel's browser (an open panel takes its choice from there, not from the name field),
// its name in the field, then OK.
@interface NSSavePanel (KSVTestHook)
- (void)ksvChoosePath:(NSString*)path;
@end

@implementation NSSavePanel (KSVTestHook)
- (void)ksvChoosePath:(NSString*)path {
  [self setDirectory:[path stringByDeletingLastPathComponent]];
#ifdef GNUSTEP
  if ([self isKindOfClass:[NSOpenPanel class]]) [_browser setPath:path];
#endif
  [self setNameFieldStringValue:[path lastPathComponent]];
  [self ok:nil];
}
@end

@implementation KSVAppDelegate

@synthesize window, passwordTextField, addressTextField, walletActionButton, balanceTextField,
    unlockedBalanceTextField, exportKeysButton, importKeysButton, transactionTable,
    transferDestinationAddress, transferAmount, transferMixinCount, transferPayoutId,
    transferSendButton, transferDonateButton, transferWalletTotalAmount, aggregateTransaction,
    abountMenuItem, minerWindow, outputTextView, startButton, segmentThreads;


- (void)applicationWillFinishLaunching:(NSNotification*)notification {
  (void)notification;
  ksv_install_main_queue();
  [self buildMenu];
  [self buildWalletWindow];
  [self buildMinerWindow];
}

- (void)buildMenu {
  NSMenu* menu = [[[NSMenu alloc] initWithTitle:@"Kestrelvane"] autorelease];
  abountMenuItem = [menu addItemWithTitle:@"About Kestrelvane"
                                   action:@selector(orderFrontStandardAboutPanel:)
                            keyEquivalent:@""];
  NSMenu* windows = [[[NSMenu alloc] initWithTitle:@"Windows"] autorelease];
  [[windows addItemWithTitle:@"Wallet" action:@selector(showWallet:) keyEquivalent:@"1"] setTarget:self];
  [[windows addItemWithTitle:@"Miner" action:@selector(showMiner:) keyEquivalent:@"2"] setTarget:self];
  NSMenuItem* windowsItem = [menu addItemWithTitle:@"Windows" action:NULL keyEquivalent:@""];
  [menu setSubmenu:windows forItem:windowsItem];
  [menu addItemWithTitle:@"Hide" action:@selector(hide:) keyEquivalent:@"h"];
  [menu addItemWithTitle:@"Quit" action:@selector(terminate:) keyEquivalent:@"q"];
  [NSApp setMainMenu:menu];
}

- (void)buildWalletWindow {
  window = make_window(NSMakeRect(120, 120, 760, 560));
  NSView* v = [window contentView];
  const CGFloat left = 20, fx = 120;

  make_label(v, @"Password:", NSMakeRect(left, 520, 95, 22));
  passwordTextField = [[[NSSecureTextField alloc] initWithFrame:NSMakeRect(fx, 520, 210, 22)] autorelease];
  [v addSubview:passwordTextField];
  walletActionButton = make_button(v, @"", NSMakeRect(340, 516, 150, 30), self, @selector(walletAction:));
  importKeysButton = make_button(v, @"Import Keys", NSMakeRect(500, 516, 115, 30), self, @selector(importKeys:));
  exportKeysButton = make_button(v, @"Export Keys", NSMakeRect(625, 516, 115, 30), self, @selector(exportKeys:));
  [exportKeysButton setHidden:YES];

  make_label(v, @"Address:", NSMakeRect(left, 485, 95, 22));
  addressTextField = make_field(v, NSMakeRect(fx, 485, 620, 22), NO);
  [addressTextField setStringValue:ns(gui::address_prompt)];

  make_label(v, @"Balance:", NSMakeRect(left, 450, 95, 22));
  balanceTextField = make_field(v, NSMakeRect(fx, 450, 220, 22), NO);
  make_label(v, @"Unlocked:", NSMakeRect(360, 450, 80, 22));
  unlockedBalanceTextField = make_field(v, NSMakeRect(440, 450, 220, 22), NO);

  make_label(v, @"Mixin count:", NSMakeRect(left, 405, 95, 22));
  transferMixinCount = make_field(v, NSMakeRect(fx, 405, 60, 22), YES);
  make_label(v, @"Payment id:", NSMakeRect(200, 405, 90, 22));
  transferPayoutId = make_field(v, NSMakeRect(290, 405, 450, 22), YES);
  make_label(v, @"Destination:", NSMakeRect(left, 370, 95, 22));
  transferDestinationAddress = make_field(v, NSMakeRect(fx, 370, 620, 22), YES);
  make_label(v, @"Amount:", NSMakeRect(left, 335, 95, 22));
  transferAmount = make_field(v, NSMakeRect(fx, 335, 190, 22), YES);
  // The wallet's amount parser takes a point and no grouping, whatever the user's locale.
  NSNumberFormatter* amount_format = [[[NSNumberFormatter alloc] init] autorelease];
  [amount_format setNumberStyle:NSNumberFormatterDecimalStyle];
  [amount_format setUsesGroupingSeparator:NO];
  [amount_format setDecimalSeparator:@"."];
  [[transferAmount cell] setFormatter:amount_format];
  make_label(v, @"Total:", NSMakeRect(320, 335, 50, 22));
  transferWalletTotalAmount = make_field(v, NSMakeRect(370, 335, 200, 22), NO);
  transferSendButton = make_button(v, @"Send", NSMakeRect(585, 331, 75, 30), self, @selector(transferSend:));
  transferDonateButton = make_button(v, @"Donate", NSMakeRect(665, 331, 75, 30), self, @selector(transferDonate:));
  [transferSendButton setEnabled:NO];
  [transferDonateButton setEnabled:NO];

  aggregateTransaction = [[[NSButton alloc] initWithFrame:NSMakeRect(left, 300, 360, 22)] autorelease];
  [aggregateTransaction setButtonType:NSSwitchButton];
  [aggregateTransaction setTitle:@"Merge the outputs of one transaction"];
  [aggregateTransaction setTarget:self];
  [aggregateTransaction setAction:@selector(aggregateTransactionChecked:)];
  [v addSubview:aggregateTransaction];

  NSScrollView* scroll = [[[NSScrollView alloc] initWithFrame:NSMakeRect(left, 20, 720, 270)] autorelease];
  [scroll setHasVerticalScroller:YES];
  [scroll setBorderType:NSBezelBorder];
  transactionTable = [[[NSTableView alloc] initWithFrame:[[scroll contentView] bounds]] autorelease];
  const CGFloat widths[] = {150, 80, 150, 320};
  const char* titles[] = {"Amount", "Type", "Date", "Transaction"};
  for (size_t i = 0; i < 4; ++i) {
    NSTableColumn* col = [[[NSTableColumn alloc] initWithIdentifier:ns(gui::column_ids[i])] autorelease];
    [[col headerCell] setStringValue:ns(titles[i])];
    [col setWidth:widths[i]];
    [col setEditable:NO];
    [transactionTable addTableColumn:col];
  }
  [transactionTable setDataSource:(id)self];
  [transactionTable setDelegate:(id)self];
  [scroll setDocumentView:transactionTable];
  [v addSubview:scroll];
}

- (void)buildMinerWindow {
  minerWindow = make_window(NSMakeRect(80, 80, 620, 420));
  NSView* v = [minerWindow contentView];
  make_label(v, @"Threads:", NSMakeRect(20, 380, 70, 22));
  segmentThreads = [[[NSSegmentedControl alloc] initWithFrame:NSMakeRect(90, 376, 360, 28)] autorelease];
  // Segment n asks for n threads; segment 0 leaves the count to the miner.
  const int segments = 9;
  [segmentThreads setSegmentCount:segments];
  for (int i = 0; i < segments; ++i) {
    [segmentThreads setLabel:(i == 0 ? @"Auto" : ns(std::to_string(i))) forSegment:i];
    [segmentThreads setWidth:38 forSegment:i];
  }
  [segmentThreads setSelectedSegment:0];
  [v addSubview:segmentThreads];
  startButton = make_button(v, ns(gui::start_mining_title), NSMakeRect(470, 374, 130, 32), self, @selector(startMining:));
  [startButton setTag:gui::miner_stopped];

  NSScrollView* scroll = [[[NSScrollView alloc] initWithFrame:NSMakeRect(20, 20, 580, 345)] autorelease];
  [scroll setHasVerticalScroller:YES];
  [scroll setBorderType:NSBezelBorder];
  const NSSize size = [scroll contentSize];
  outputTextView = [[[NSTextView alloc] initWithFrame:NSMakeRect(0, 0, size.width, size.height)] autorelease];
  [outputTextView setEditable:NO];
  [outputTextView setVerticallyResizable:YES];
  [outputTextView setAutoresizingMask:NSViewWidthSizable];
  [[outputTextView textContainer] setWidthTracksTextView:YES];
  [scroll setDocumentView:outputTextView];
  [v addSubview:scroll];
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  (void)notification;
  // 1. Each edit of the amount updates the total; the amount has 12 fraction digits.
  [transferAmount setDelegate:(id)self];
  NSNumberFormatter* amount_format = [[transferAmount cell] formatter];
  [amount_format setMinimumFractionDigits:12];
  [amount_format setMaximumFractionDigits:12];
  [transferAmount setStringValue:ns(gui::zero_amount)];

  // 3. The data folder, created when missing.
  NSArray* support = NSSearchPathForDirectoriesInDomains(NSApplicationSupportDirectory, NSUserDomainMask, YES);
  NSString* support_dir = [support count] ? [[support objectAtIndex:0] stringByExpandingTildeInPath] : NSHomeDirectory();
  NSString* executable = [[NSBundle mainBundle] objectForInfoDictionaryKey:@"CFBundleExecutable"];
  m_core = new gui::app_core(utf8(support_dir), utf8(executable ? executable : @"Kestrelvane"));

  // 2. The controller and its one WalletWrapper, for the process's lifetime (it needs the data
  // folder, so it follows step 3).
  m_view = new window_view(self);
  m_wallet = new gui::wallet_controller(*static_cast<window_view*>(m_view), core(m_core)->data_dir(),
                                        gui::node_address_from_environment());

  // 4. The first wallet state.
  wallet(m_wallet)->set_face(gui::launch_face(core(m_core)->keys_file_exists()));

  // 5, 6. Titles.
  NSString* version = [[NSBundle mainBundle] objectForInfoDictionaryKey:@"CFBundleShortVersionString"];
  [window setTitle:[NSString stringWithFormat:@"Dravenholt Wallet V%@", version ? version : @""]];
  [minerWindow setTitle:ns(gui::miner_window_title(gui::miner_pool()))];

  // 7. Empty balances.
  const std::string zero = gui::with_ticker(gui::zero_amount);
  [balanceTextField setStringValue:ns(zero)];
  [unlockedBalanceTextField setStringValue:ns(zero)];
  [transferWalletTotalAmount setStringValue:ns(zero)];

  // Donations go to a constant address; a build whose constant does not parse offers none.
  donationAddressValid = gui::is_valid_address(gui::donation_address);

  // 8. Standard error into the miner window.
  [self redirectOutput];
  if (!donationAddressValid) NSLog(@"The donation address does not parse; Donate stays disabled");

  // 9, 10. The miner window first, the wallet window on top half a second later.
  [minerWindow makeKeyAndOrderFront:nil];
  KSVAppDelegate* me = self;
  gui::post_main_after(std::chrono::nanoseconds(500000000), [=] {
    gui::post_main([=] { [[me window] makeKeyAndOrderFront:nil]; });
  });

  if (!core(m_core)->hook_dir().empty()) [self armTestHook];
}

- (void)redirectOutput {
  KSVAppDelegate* me = self;
  core(m_core)->redirect_stderr([=](std::string text) {
    gui::post_main([=] {
      NSString* s = [[NSString alloc] initWithBytes:text.data() length:text.size() encoding:NSUTF8StringEncoding];
      [me appendOutput:s];
      [s release];
    });
  });
}

- (void)appendOutput:(NSString*)s {
  if (!s) return;
  NSTextStorage* storage = [outputTextView textStorage];
  [storage appendAttributedString:[[[NSAttributedString alloc] initWithString:s] autorelease]];
  [outputTextView scrollRangeToVisible:NSMakeRange([storage length], 0)];
}

- (IBAction)showWallet:(id)sender {
  (void)sender;
  [window makeKeyAndOrderFront:nil];
}

- (IBAction)showMiner:(id)sender {
  (void)sender;
  [minerWindow makeKeyAndOrderFront:nil];
}

- (BOOL)applicationShouldHandleReopen:(NSApplication*)app hasVisibleWindows:(BOOL)visible {
  (void)app;
  (void)visible;
  [window makeKeyAndOrderFront:nil];
  return NO;
}

- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)app {
  (void)app;
  return NO;
}

- (void)applicationWillTerminate:(NSNotification*)notification {
  (void)notification;
  // What a refresh added since the last store is kept.
  if (m_wallet) wallet(m_wallet)->save_at_exit();
}

- (IBAction)walletAction:(id)sender {
  (void)sender;
  switch (wallet(m_wallet)->press(utf8([passwordTextField stringValue]))) {
    case gui::wallet_press::start_node: {
      NSString* node = [[[NSBundle mainBundle] resourcePath] stringByAppendingPathComponent:@"dravenholtd"];
      core(m_core)->start_node(utf8(node));
      ksv_alert_sheet(window, @"Note", @"OK", nil,
                  @"Please type 'exit' into the deamon window to close it. If the window is just being "
                                 @"closed, synchronization will start from the start over next time it is started. "
                                 @"Once the daemon has started, the Refresh button will become available.");
      [NSApp activateIgnoringOtherApps:YES];
      break;
    }
    default:
      break;
  }
}

- (void)walletOpened {
  [exportKeysButton setHidden:NO];
  [transferSendButton setEnabled:YES];
  [transferDonateButton setEnabled:donationAddressValid];
}

- (IBAction)transferSend:(id)sender {
  (void)sender;
  wallet(m_wallet)->send(gui::transfer_words(utf8([transferMixinCount stringValue]),
                                             utf8([transferDestinationAddress stringValue]),
                                             utf8([transferAmount stringValue]), utf8([transferPayoutId stringValue])));
}

- (void)transferSent {
  [transferAmount setStringValue:ns(gui::zero_amount)];
  [transferWalletTotalAmount setStringValue:ns(gui::with_ticker(gui::zero_amount))];
}

- (IBAction)aggregateTransactionChecked:(id)sender {
  (void)sender;
  wallet(m_wallet)->set_merge([aggregateTransaction state] == NSOnState);
}

- (IBAction)exportKeys:(id)sender {
  (void)sender;
  NSSavePanel* panel = [NSSavePanel savePanel];
  [panel setTitle:@"Save keys..."];
  [panel setCanCreateDirectories:YES];
  if ([panel runModalForDirectory:nil file:@"wallet.keys"] != NSOKButton) return;
  const std::string keys = gui::in_folder(core(m_core)->data_dir(), gui::keys_file_name);
  const std::string destination = utf8([panel filename]);
  NSWindow* w = window;
  const auto report = [w](gui::export_result r) {
    if (r == gui::export_result::failed)
      ksv_alert_sheet(w, @"Error", @"OK", nil, @"Could not export the keys");
  };
  const gui::export_result r = gui::export_keys(keys, destination, false);
  if (r != gui::export_result::exists) {
    report(r);
    return;
  }
  // An existing file is replaced only when the user says so.
  ksv_alert_sheet(window, @"Replace the file?", @"No", @"Yes",
                  @"A file of that name exists already. Do you want to replace it with the keys?",
                  [=](long result) {
                    if (result == 1) return;
                    gui::post_main([=] { report(gui::export_keys(keys, destination, true)); });
                  });
}

- (IBAction)importKeys:(id)sender {
  (void)sender;
  if (!core(m_core)->keys_file_exists()) {
    [self importFromPanel:NO];
    return;
  }
  KSVAppDelegate* me = self;
  ksv_alert_sheet(window, @"Are you sure?", @"No", @"Yes",
                  @"A wallet already exists. Importing the new keys would erase the old wallet. Please only do "
                  @"this if you exported and save the keys before. Do you want to continue importing the keys?",
                  [=](long result) {
                    if (result == 1) return;
                    gui::post_main([=] { [me importFromPanel:YES]; });
                  });
}

- (void)importFromPanel:(BOOL)replacing {
  NSOpenPanel* panel = [NSOpenPanel openPanel];
  [panel setTitle:@"Import keys..."];
  [panel setAllowsMultipleSelection:NO];
  if ([panel runModalForTypes:[NSArray arrayWithObject:@"keys"]] != NSOKButton) return;
  NSArray* chosen = [panel filenames];
  if ([chosen count] == 0) return;
  wallet(m_wallet)->import_keys_file(utf8([chosen objectAtIndex:0]), replacing);
}

- (IBAction)startMining:(id)sender {
  (void)sender;
  switch (gui::miner_press_action([startButton tag], [walletActionButton tag])) {
    case gui::miner_press::stop:
      [startButton setTitle:ns(gui::start_mining_title)];
      [startButton setTag:gui::miner_stopped];
      [startButton setEnabled:YES];
      [segmentThreads setEnabled:YES];
      core(m_core)->stop_miner();
      break;
    case gui::miner_press::no_address:
      ksv_alert_sheet(minerWindow, @"No Address", @"OK", nil,
                  @"Please Open or Generate your wallet first.");
      break;
    case gui::miner_press::start:
      // The state changes only once the child exists.
      if (core(m_core)->start_miner(utf8([addressTextField stringValue]), static_cast<long>([segmentThreads selectedSegment]))) {
        [startButton setTitle:ns(gui::stop_mining_title)];
        [startButton setTag:gui::miner_running];
        [segmentThreads setEnabled:NO];
      }
      break;
  }
}

- (IBAction)transferDonate:(id)sender {
  (void)sender;
  if (!donationAddressValid) return;
  const double amount = gui::donation_amount(gui::leading_number(utf8([unlockedBalanceTextField stringValue])));
  [transferAmount setStringValue:ns(gui::fixed12(amount))];
  [transferDestinationAddress setStringValue:ns(gui::donation_address)];
  [self controlTextDidChange:nil];
  ksv_alert_sheet(window, @"Please press Send to make the donation.", @"OK", nil,
                  @"Your donation will help further development of the wallet.");
}

- (void)controlTextDidChange:(NSNotification*)notification {
  (void)notification;
  [transferWalletTotalAmount setStringValue:ns(gui::total_text(utf8([transferAmount stringValue])))];
}

- (NSInteger)numberOfRowsInTableView:(NSTableView*)table {
  (void)table;
  return static_cast<NSInteger>(m_wallet ? wallet(m_wallet)->rows()->size() : 0);
}

- (id)tableView:(NSTableView*)table objectValueForTableColumn:(NSTableColumn*)column row:(NSInteger)row {
  (void)table;
  if (!m_wallet) return @"";
  const auto rows = wallet(m_wallet)->rows();
  if (row < 0 || static_cast<size_t>(row) >= rows->size()) return @"";
  return ns(gui::row_value((*rows)[static_cast<size_t>(row)], utf8([column identifier])));
}

// Test hook: a one-shot timer, armed again before each command runs, so that a command that
// opens a sheet (which runs a modal loop here) does not stop the next ones.
- (void)armTestHook {
  NSTimer* t = [NSTimer timerWithTimeInterval:0.2 target:self selector:@selector(runTestHook:) userInfo:nil repeats:NO];
  NSRunLoop* loop = [NSRunLoop currentRunLoop];
  [loop addTimer:t forMode:NSDefaultRunLoopMode];
  [loop addTimer:t forMode:NSModalPanelRunLoopMode];
}

- (void)runTestHook:(NSTimer*)timer {
  (void)timer;
  [self armTestHook];
  const auto command = core(m_core)->take_test_command();
  if (!command) return;
  switch (command->what) {
    case gui::test_command::verb::dump:
      core(m_core)->write_file(command->argument, utf8([self uiStateJSON]));
      break;
    case gui::test_command::verb::write_stderr:
      fprintf(stderr, "%s\n", command->argument.c_str());
      break;
    case gui::test_command::verb::press: {
      NSButton* b = nil;
      if (command->argument == "walletActionButton") b = walletActionButton;
      if (command->argument == "startButton") b = startButton;
      if (command->argument == "transferDonateButton") b = transferDonateButton;
      if (command->argument == "transferSendButton") b = transferSendButton;
      if (command->argument == "aggregateTransaction") b = aggregateTransaction;
      if (command->argument == "exportKeysButton") b = exportKeysButton;
      if (command->argument == "importKeysButton") b = importKeysButton;
      [b performClick:nil];
      break;
    }
    case gui::test_command::verb::close:
      if (command->argument == "window") [window performClose:nil];
      if (command->argument == "minerWindow") [minerWindow performClose:nil];
      break;
    case gui::test_command::verb::show:
      if (command->argument == "window") [self showWallet:nil];
      if (command->argument == "minerWindow") [self showMiner:nil];
      break;
    case gui::test_command::verb::set_text: {
      NSTextField* f = nil;
      if (command->argument == "passwordTextField") f = passwordTextField;
      if (command->argument == "transferDestinationAddress") f = transferDestinationAddress;
      if (command->argument == "transferAmount") f = transferAmount;
      if (command->argument == "transferMixinCount") f = transferMixinCount;
      if (command->argument == "transferPayoutId") f = transferPayoutId;
      [f setStringValue:ns(command->text)];
      if (f == transferAmount) [self controlTextDidChange:nil];
      break;
    }
    case gui::test_command::verb::quit:
      [NSApp terminate:nil];
      break;
    case gui::test_command::verb::answer: {
      // The button a user would press.
      NSWindow* asking = [ksv_current_alert() window];
      if (asking == nil && ![[NSApp modalWindow] isKindOfClass:[NSSavePanel class]]) asking = [NSApp modalWindow];
      [button_answering([asking contentView], command->argument == "default" ? NSAlertDefaultReturn : NSAlertAlternateReturn)
          performClick:nil];
      wake_modal_loop();
      break;
    }
    case gui::test_command::verb::choose:
    case gui::test_command::verb::cancel: {
      NSWindow* modal = [NSApp modalWindow];
      if (![modal isKindOfClass:[NSSavePanel class]]) break;
      NSSavePanel* panel = static_cast<NSSavePanel*>(modal);
      if (command->what == gui::test_command::verb::cancel) {
        [panel cancel:nil];
        break;
      }
      [panel ksvChoosePath:ns(command->argument)];
      break;
    }
  }
}

- (NSString*)uiStateJSON {
  std::vector<gui::window_state> windows;
  gui::window_state w = window_state(@"window", window);
  // The password never leaves the field: the dump shows one '*' per character.
  gui::control_state password = field_state(@"passwordTextField", passwordTextField);
  password.text = std::string([[passwordTextField stringValue] length], '*');
  w.controls.push_back(password);
  w.controls.push_back(field_state(@"addressTextField", addressTextField));
  w.controls.push_back(button_state(@"walletActionButton", walletActionButton));
  w.controls.push_back(field_state(@"balanceTextField", balanceTextField));
  w.controls.push_back(field_state(@"unlockedBalanceTextField", unlockedBalanceTextField));
  w.controls.push_back(button_state(@"exportKeysButton", exportKeysButton));
  w.controls.push_back(button_state(@"importKeysButton", importKeysButton));
  w.controls.push_back(field_state(@"transferDestinationAddress", transferDestinationAddress));
  w.controls.push_back(field_state(@"transferAmount", transferAmount));
  w.controls.push_back(field_state(@"transferMixinCount", transferMixinCount));
  w.controls.push_back(field_state(@"transferPayoutId", transferPayoutId));
  w.controls.push_back(button_state(@"transferSendButton", transferSendButton));
  w.controls.push_back(button_state(@"transferDonateButton", transferDonateButton));
  w.controls.push_back(field_state(@"transferWalletTotalAmount", transferWalletTotalAmount));
  gui::control_state check = button_state(@"aggregateTransaction", aggregateTransaction, "checkbox");
  check.tag = static_cast<long>([aggregateTransaction state]);
  w.controls.push_back(check);
  gui::control_state table;
  table.name = "transactionTable";
  table.kind = "table";
  table.tag = static_cast<long>([transactionTable numberOfRows]);
  NSArray* columns = [transactionTable tableColumns];
  for (NSUInteger i = 0; i < [columns count]; ++i) table.items.push_back(utf8([[columns objectAtIndex:i] identifier]));
  w.controls.push_back(table);
  windows.push_back(w);

  gui::window_state m = window_state(@"minerWindow", minerWindow);
  m.controls.push_back(button_state(@"startButton", startButton));
  gui::control_state seg;
  seg.name = "segmentThreads";
  seg.kind = "segments";
  seg.tag = static_cast<long>([segmentThreads selectedSegment]);
  seg.enabled = [segmentThreads isEnabled];
  for (NSInteger i = 0; i < [segmentThreads segmentCount]; ++i)
    seg.items.push_back(utf8([segmentThreads labelForSegment:i]));
  m.controls.push_back(seg);
  gui::control_state out;
  out.name = "outputTextView";
  out.kind = "text";
  out.text = utf8([outputTextView string]);
  m.controls.push_back(out);
  windows.push_back(m);

  // An open or save panel, or a window the toolkit runs modally on its own (the panel's
  // question before it replaces a file).
  if (NSWindow* modal = [NSApp modalWindow]) {
    gui::window_state p;
    p.name = [modal isKindOfClass:[NSSavePanel class]] ? "panel" : "modal";
    p.title = utf8([modal title]);
    p.visible = [modal isVisible];
    windows.push_back(p);
  }
  if (NSAlert* alert = ksv_current_alert()) {
    gui::window_state a;
    a.name = "alert";
    a.title = utf8([alert messageText]);
    a.visible = YES;
    gui::control_state text;
    text.name = "informativeText";
    text.kind = "text";
    text.text = utf8([alert informativeText]);
    a.controls.push_back(text);
    windows.push_back(a);
  }
  return ns(gui::ui_state_json(windows));
}

@end
