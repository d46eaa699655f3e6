// The application's one controller: owns the wallet and miner windows and runs every action.
#pragma once

#import <AppKit/AppKit.h>

// Windows and controls are instance variables matched by properties of the same names, while
// donationAddressValid and the three void pointers have none and stay internal. The void pointers
// keep C++ types out of this header, so plain Objective-C can import it; neither reference
// counting nor a destructor runs through a void pointer, so each object must be cast back to its
// real type to be deleted.
@interface KSVAppDelegate : NSObject {
  NSWindow* window;
  NSSecureTextField* passwordTextField;
  NSTextField* addressTextField;
  NSButton* walletActionButton;
  NSTextField* balanceTextField;
  NSTextField* unlockedBalanceTextField;
  NSButton* exportKeysButton;
  NSButton* importKeysButton;
  NSTableView* transactionTable;
  NSTextField* transferDestinationAddress;
  NSTextField* transferAmount;
  NSTextField* transferMixinCount;
  NSTextField* transferPayoutId;
  NSButton* transferSendButton;
  NSButton* transferDonateButton;
  NSTextField* transferWalletTotalAmount;
  NSButton* aggregateTransaction;
  NSMenuItem* abountMenuItem;
  NSWindow* minerWindow;
  NSTextView* outputTextView;
  NSButton* startButton;
  NSSegmentedControl* segmentThreads;
  BOOL donationAddressValid;
  void* m_core;    // the C++ side: data folder, pipe reader, miner child, test hook
  void* m_view;    // the wallet controller's view of these windows
  void* m_wallet;  // the wallet controller, which holds the one WalletWrapper
}

// With assign, here and below, the setter stores the pointer without retaining it, and it is not
// set to nil when the object goes away. Something else, such as the view hierarchy, must keep each
// object alive while it is used here.
@property (assign) NSWindow* window;
// The field masks only what is drawn; its stringValue is the password in plain text.
@property (assign) NSSecureTextField* passwordTextField;
@property (assign) NSTextField* addressTextField;
@property (assign) NSButton* walletActionButton;
@property (assign) NSTextField* balanceTextField;
@property (assign) NSTextField* unlockedBalanceTextField;
@property (assign) NSButton* exportKeysButton;
@property (assign) NSButton* importKeysButton;
@property (assign) NSTableView* transactionTable;
@property (assign) NSTextField* transferDestinationAddress;
@property (assign) NSTextField* transferAmount;
@property (assign) NSTextField* transferMixinCount;
@property (assign) NSTextField* transferPayoutId;
@property (assign) NSButton* transferSendButton;
@property (assign) NSButton* transferDonateButton;
@property (assign) NSTextField* transferWalletTotalAmount;
@property (assign) NSButton* aggregateTransaction;
// Key-value coding finds this property by its exact spelling.
@property (assign) NSMenuItem* abountMenuItem;
@property (assign) NSWindow* minerWindow;
// AppKit views are changed on the main thread, so output read on another thread must be handed
// over first.
@property (assign) NSTextView* outputTextView;
@property (assign) NSButton* startButton;
// selectedSegment counts from 0 and is -1 when no segment is selected.
@property (assign) NSSegmentedControl* segmentThreads;

- (void)redirectOutput;
- (IBAction)showWallet:(id)sender;
- (IBAction)showMiner:(id)sender;
- (IBAction)walletAction:(id)sender;
- (IBAction)startMining:(id)sender;
- (IBAction)transferSend:(id)sender;
- (IBAction)transferDonate:(id)sender;
- (IBAction)aggregateTransactionChecked:(id)sender;
- (IBAction)exportKeys:(id)sender;
- (IBAction)importKeys:(id)sender;
- (void)controlTextDidChange:(NSNotification*)notification;
@end
